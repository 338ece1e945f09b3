#!/bin/bash
# velnord with systemd-resolved and NetworkManager, run INSIDE the container of scripts/systemd/harness.sh
# started with --nm (test_resolved_system.sh --nm binds velnord at /opt/velnor-bin, this folder at
# /opt/velnor-tests, tools/ at /opt/velnor-tools). NetworkManager manages two veth links: "lan0" (its
# DNS server, the default route) and "corp0" (a VPN-like connection: its server, routing domain
# ~corp.example, never the default route). Prints one line per check, the measured times and
# "N passed, N failed"; exit 1 if any failed.
set -u
source "$(dirname "$0")/inside_lib.sh"
ms_since() { echo $((($(now) - $1) / 1000000)); }
link_field() { resolvectl "$1" "$2" | sed 's/^[^:]*: *//'; }
link_is() { # link_is LINK DNS DOMAINS
  local got="$(link_field dns "$1") | $(link_field domain "$1")"
  [ "$got" = "$2 | $3" ] || { echo "$1: got '$got', want '$2 | $3'"; return 1; }
}
# Milliseconds from now until lan0 shows 127.0.0.1 again (at most 5 s; 5000 means never).
protected_after() {
  local start=$1 i
  for i in $(seq 1 500); do
    [ "$(link_field dns lan0)" = 127.0.0.1 ] && { ms_since "$start"; return 0; }
    sleep 0.01
  done
  echo 5000
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# ---------------------------------------------------------------- fixture
ip link add lan0 type veth peer name lan0p && ip link set lan0p up
ip link add corp0 type veth peer name corp0p && ip link set corp0p up
ip addr add 10.8.0.1/32 dev corp0p
nmcli device set lan0p managed no; nmcli device set corp0p managed no
nmcli connection add type ethernet ifname lan0 con-name lan ipv4.method manual ipv4.addresses 10.50.0.2/24 \
  ipv4.gateway 10.50.0.1 ipv4.dns 10.50.0.1 ipv4.dns-search home.example ipv6.method disabled >/dev/null
nmcli connection add type ethernet ifname corp0 con-name corp ipv4.method manual ipv4.addresses 10.8.0.2/24 \
  ipv4.dns 10.8.0.1 ipv4.dns-search '~corp.example' ipv4.never-default yes ipv6.method disabled >/dev/null
nmcli connection up lan >/dev/null && nmcli connection up corp >/dev/null
setsid /usr/bin/python3 /opt/velnor-tests/zone_responder.py --listen 10.8.0.1 --answer 10.8.0.80 \
  --log "$WORK/corp.log" --max-seconds 280 >"$WORK/responder.out" 2>&1 &
sleep 1
check "fixture: NetworkManager gave lan0 its DNS" link_is lan0 10.50.0.1 home.example
check "fixture: NetworkManager gave corp0 its routing domain" link_is corp0 10.8.0.1 "~corp.example"
resolvectl default-route corp0 | grep -q ': no$' || echo "info  corp0's default-route flag: $(link_field default-route corp0)"

/opt/velnor/velnord run --dns-backend resolved --listen-address 127.0.0.1:53 --ui-listen-address 127.0.0.1:5353 \
  >>"$WORK/velnord.log" 2>&1 &
VELNORD_PID=$!
check "velnord starts" answers
check "on" "${CTL[@]}" setState on
check "on: lan0 gets 127.0.0.1 and ~." link_is lan0 127.0.0.1 "~."
check "on: corp0 keeps its server and routing domain" link_is corp0 10.8.0.1 "~corp.example"
check "on: velnord answers the company's names from corp0's server" \
  sh -c 'for i in $(seq 1 50); do [ "$(dig @127.0.0.1 +short +time=2 +tries=1 a.corp.example A)" = 10.8.0.80 ] && exit 0; sleep 0.1; done; exit 1'

# NetworkManager pushes its DNS again: protection is back in under a second each time.
declare -a times=()
for event in "general reload dns-full" "general reload" "connection up lan" "connection down corp" \
  "connection up corp" "general reload dns-rc" "general reload dns-full"; do
  start=$(now)
  # shellcheck disable=SC2086
  nmcli $event >/dev/null 2>&1
  ms=$(protected_after "$start")
  times+=("$ms")
  echo "info  nmcli $event: protected again after $ms ms"
done
check "on: every NetworkManager event leaves lan0 unprotected for under 1 s" \
  sh -c "for t in ${times[*]}; do [ \$t -lt 1000 ] || exit 1; done"
echo "info  median until protected again after a NetworkManager event: $(printf '%s\n' "${times[@]}" | median) ms"
check "on: NetworkManager did take lan0 back, and velnord switched it again each time" \
  sh -c "[ \$(grep -c 'network configuration has been changed' $WORK/velnord.log) -ge 5 ]"
check "on: corp0 still has its routing domain" link_is corp0 10.8.0.1 "~corp.example"

check "off" "${CTL[@]}" setState off
check "off: lan0 has NetworkManager's DNS back" link_is lan0 10.50.0.1 home.example
nmcli general reload dns-full
sleep 0.5
check "off: NetworkManager's own reload keeps it so" link_is lan0 10.50.0.1 home.example

# NetworkManager restarting while on.
check "on again" "${CTL[@]}" setState on
systemctl restart NetworkManager
start=$(now)
sleep 1
ms=$(protected_after "$start")
echo "info  NetworkManager restarted: lan0 protected $ms ms after the restart returned (+1000 ms wait)"
check "on: NetworkManager restarted, lan0 switched again" link_is lan0 127.0.0.1 "~."
check "stop (SIGTERM) gives NetworkManager's DNS back" \
  sh -c "kill -TERM $VELNORD_PID; while kill -0 $VELNORD_PID 2>/dev/null; do sleep 0.1; done; $(declare -f link_field link_is); link_is lan0 10.50.0.1 home.example"

echo "$PASS passed, $FAIL failed"
[ "$FAIL" = 0 ]
