#!/bin/bash
# velnord beside NetworkManager writing /etc/resolv.conf itself (a Debian desktop: no
# systemd-resolved), run INSIDE the container of scripts/systemd/harness.sh started with --nm
# (test_resolved_system.sh --nm-resolv-conf). NetworkManager manages "lan0" (its DNS server, the
# default route). Prints one line per check, the measured times and "N passed, N failed".
set -u
source "$(dirname "$0")/inside_lib.sh"
servers() { grep '^nameserver' /etc/resolv.conf | awk '{ print $2 }' | tr '\n' ' ' | sed 's/ $//'; }
servers_are() { [ "$(servers)" = "$1" ] || { echo "servers: '$(servers)', want '$1'"; cat /etc/resolv.conf; return 1; }; }
protected_after() { # milliseconds from $1 until the file names 127.0.0.1 alone (5000: never)
  local i
  for i in $(seq 1 500); do
    [ "$(servers)" = 127.0.0.1 ] && { echo $((($(now) - $1) / 1000000)); return 0; }
    sleep 0.01
  done
  echo 5000
}

# ---------------------------------------------------------------- fixture: NetworkManager owns the file
systemctl stop NetworkManager systemd-resolved
systemctl mask systemd-resolved >/dev/null 2>&1
rm -f /etc/resolv.conf
printf '[main]\ndns=default\nrc-manager=file\n' >/etc/NetworkManager/conf.d/90-dns.conf
systemctl start NetworkManager
ip link add lan0 type veth peer name lan0p && ip link set lan0p up
nmcli device set lan0p managed no
nmcli connection add type ethernet ifname lan0 con-name lan ipv4.method manual ipv4.addresses 10.50.0.2/24 \
  ipv4.gateway 10.50.0.1 ipv4.dns 10.50.0.1 ipv4.dns-search home.example ipv6.method disabled >/dev/null
nmcli connection up lan >/dev/null
sleep 1
check "fixture: NetworkManager wrote resolv.conf" servers_are 10.50.0.1

/opt/velnor/velnord run --dns-backend resolv.conf --listen-address 127.0.0.1:53 --ui-listen-address 127.0.0.1:5353 \
  >>"$WORK/velnord.log" 2>&1 &
VELNORD_PID=$!
check "velnord starts" answers
check "on" "${CTL[@]}" setState on
check "on: resolv.conf names 127.0.0.1 alone" servers_are 127.0.0.1
check "on: the search domain is kept" grep -q '^search home.example' /etc/resolv.conf

declare -a times=()
for event in "general reload dns-rc" "general reload dns-full" "connection up lan" "general reload"; do
  start=$(now)
  # shellcheck disable=SC2086
  nmcli $event >/dev/null 2>&1
  ms=$(protected_after "$start")
  times+=("$ms")
  echo "info  nmcli $event: protected again after $ms ms"
done
check "on: every NetworkManager rewrite is undone in under 1 s" \
  sh -c "for t in ${times[*]}; do [ \$t -lt 1000 ] || exit 1; done"
check "on: NetworkManager did rewrite the file, and velnord switched it again" \
  sh -c "[ \$(grep -c 'network configuration has been changed' $WORK/velnord.log) -ge 2 ]"

check "off" "${CTL[@]}" setState off
check "off: resolv.conf has NetworkManager's server back" servers_are 10.50.0.1
nmcli general reload dns-rc
sleep 0.5
check "off: NetworkManager still writes the file" servers_are 10.50.0.1
check "off: nothing undoes NetworkManager now" \
  sh -c "sleep 1.5; [ \$(grep -c 'network configuration has been changed' $WORK/velnord.log) -eq $(grep -c 'network configuration has been changed' "$WORK/velnord.log") ]"
kill -TERM "$VELNORD_PID"; wait "$VELNORD_PID" 2>/dev/null

echo "$PASS passed, $FAIL failed"
[ "$FAIL" = 0 ]
