# The package container's network, sourced by package-inside.sh and the start-up benchmark inside the
# booted container: a link of its own carrying the network's DNS as DHCP would give it (what
# protection replaces and gives back), with Debian's dnsdist daemon off.
export DEBIAN_FRONTEND=noninteractive
ip link set lo up
# A network link of the container's own for systemd-resolved to hold DNS servers (it keeps none for lo).
ip link add velnor0 type veth peer name velnor1 && ip addr add 10.99.0.2/24 dev velnor0 &&
  ip link set velnor1 up && ip link set velnor0 up
# Debian's dnsdist (in the root for the development resolver) starts a daemon on 127.0.0.1:53.
systemctl disable --now dnsdist.service >/dev/null 2>&1
# The network's own DNS on that link, as DHCP would give it: what protection replaces and gives back.
resolvectl dns velnor0 10.99.0.1 && resolvectl domain velnor0 corp.test && resolvectl default-route velnor0 yes
