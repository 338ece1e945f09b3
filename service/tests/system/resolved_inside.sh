#!/bin/bash
# velnord with the real systemd-resolved, run INSIDE the container of scripts/systemd/harness.sh
# (test_resolved_system.sh binds velnord at /opt/velnor-bin, this folder at /opt/velnor-tests, tools/
# at /opt/velnor-tools). Links are veth pairs made here: "lan0" with a default route and its own DNS,
# "vpn0" as a VPN puts it (its server, routing domain ~corp.example, no default route), "vpn1" a VPN
# whose server never answers, links with odd names and 15 more with a server each (20 in all). Prints one line per check and
# "N passed, N failed"; exit 1 if any failed.
set -u
source "$(dirname "$0")/inside_lib.sh"

# ---------------------------------------------------------------- fixture
make_link() { # make_link NAME ADDRESS/PREFIX: one end of a veth pair, up, with the address
  ip link add "$1" type veth peer name "$1p" && ip link set "$1p" up && ip link set "$1" up &&
    ip addr add "$2" dev "$1"
}
LINKS=(lan0 vpn0 vpn1 "odd.name-1" "x_y+z")
make_link lan0 10.50.0.2/24
ip route add default via 10.50.0.1 dev lan0
resolvectl dns lan0 10.50.0.1 && resolvectl domain lan0 home.example
make_link vpn0 10.8.0.2/24
ip addr add 10.8.0.1/32 dev vpn0p
resolvectl dns vpn0 10.8.0.1 && resolvectl domain vpn0 '~corp.example' && resolvectl default-route vpn0 false
make_link vpn1 10.9.0.2/24
resolvectl dns vpn1 10.9.0.1 && resolvectl domain vpn1 '~lab.example' && resolvectl default-route vpn1 false
make_link "odd.name-1" 10.60.0.2/24
resolvectl dns "odd.name-1" 10.60.0.1
make_link "x_y+z" 10.61.0.2/24
resolvectl dns "x_y+z" 10.61.0.1 && resolvectl domain "x_y+z" Odd-Name.example
# Fifteen more links with a server each, so that every step below runs over 20 links.
for i in $(seq 0 14); do
  make_link "bulk$i" "10.70.$i.2/24" && resolvectl dns "bulk$i" "10.70.$i.1"
  LINKS+=("bulk$i")
done
setsid /usr/bin/python3 /opt/velnor-tests/zone_responder.py --listen 10.8.0.1 --answer 10.8.0.80 \
  --log "$WORK/corp.log" --max-seconds 280 >"$WORK/responder.out" 2>&1 &

# Every link's servers, domains and default-route flag, as resolvectl prints them.
state() {
  local l
  for l in "${LINKS[@]}"; do
    ip link show "$l" >/dev/null 2>&1 || continue
    resolvectl dns "$l"; resolvectl domain "$l"; resolvectl default-route "$l"
  done
}
link_is() { # link_is LINK DNS DOMAINS DEFAULT_ROUTE: resolvectl shows exactly that
  local got want
  got=$(resolvectl dns "$1" | sed 's/^[^:]*: *//')" | "$(resolvectl domain "$1" | sed 's/^[^:]*: *//')" | "$(resolvectl default-route "$1" | sed 's/^[^:]*: *//')
  want="$2 | $3 | $4"
  [ "$got" = "$want" ] || { echo "$1: got '$got', want '$want'"; return 1; }
}
same_as() { # same_as FILE: the links are as FILE says
  state >"$WORK/now.txt"
  diff -u "$1" "$WORK/now.txt"
}
VELNORD_PID=""
# Starts velnord (not in a subshell, so that VELNORD_PID stays set); answers() then waits for it.
start_velnord() {
  /opt/velnor/velnord run --dns-backend resolved --listen-address 127.0.0.1:53 --ui-listen-address 127.0.0.1:5353 \
    >>"$WORK/velnord.log" 2>&1 &
  VELNORD_PID=$!
}
set_state() { "${CTL[@]}" setState "$1" >/dev/null; }
wait_for() { # wait_for SECONDS COMMAND...: until it succeeds
  local end=$(($(date +%s) + $1)) out
  shift
  while :; do
    out=$("$@" 2>&1) && return 0
    [ "$(date +%s)" -lt "$end" ] || { echo "$out"; return 1; }
    sleep 0.1
  done
}
ask_velnord() { [ "$(dig @127.0.0.1 +short +time=2 +tries=1 "$1" A)" = "$2" ]; }

# ---------------------------------------------------------------- checks
state >"$WORK/before.txt"
check "fixture: lan0 has its DNS and the default route" link_is lan0 10.50.0.1 home.example yes
check "fixture: vpn0 is a split link" link_is vpn0 10.8.0.1 "~corp.example" no
start_velnord
check "velnord starts" answers

check "on" set_state on
check "on: lan0 gets 127.0.0.1 and ~." link_is lan0 127.0.0.1 "~." yes
check "on: odd.name-1 gets 127.0.0.1 and ~." link_is "odd.name-1" 127.0.0.1 "~." yes
all_bulk_switched() {
  local i
  for i in $(seq 0 14); do link_is "bulk$i" 127.0.0.1 "~." yes || return 1; done
}
check "on: each of the 15 further links gets 127.0.0.1 and ~." all_bulk_switched
check "on: vpn0 keeps its server and routing domain" link_is vpn0 10.8.0.1 "~corp.example" no
check "on: vpn1 (server unreachable) keeps its server and routing domain" link_is vpn1 10.9.0.1 "~lab.example" no
check "on: resolved sends the company's names to the VPN's server" \
  sh -c 'resolvectl query --cache=no -4 intranet.corp.example | grep -q 10.8.0.80'
check "on: velnord itself answers the company's names from the VPN's server" \
  wait_for 5 ask_velnord host.corp.example 10.8.0.80
check "on: velnord logs its automatic split-DNS rules" \
  grep -q 'msg="automatic split dns rules".*corp.example -> 10.8.0.1' "$WORK/velnord.log"
check "on: a name of the unreachable VPN fails without harm" \
  sh -c '! ask_velnord_out=$(dig @127.0.0.1 +short +time=3 +tries=1 x.lab.example A) || [ -z "$ask_velnord_out" ]'
check "on: velnord still answers after that" "${CTL[@]}" getState
sleep 2 # two more watcher periods: nothing to switch again
check "on: the watcher finds nothing to change" \
  sh -c "! grep -q 'network configuration has been changed' $WORK/velnord.log"

check "off" set_state off
check "off: links as before" same_as "$WORK/before.txt"

check "on again" set_state on
kill -9 "$VELNORD_PID"; wait "$VELNORD_PID" 2>/dev/null
check "kill -9 leaves lan0 switched" link_is lan0 127.0.0.1 "~." yes
start_velnord
check "restart" answers
check "restart: on again, vpn0 still untouched" link_is vpn0 10.8.0.1 "~corp.example" no
check "off after the restart" set_state off
check "off after kill -9 + restart: links as before" same_as "$WORK/before.txt"

check "on for stop" set_state on
kill -TERM "$VELNORD_PID"; wait "$VELNORD_PID" 2>/dev/null
check "stop (SIGTERM): links as before" same_as "$WORK/before.txt"

# A link that goes away while on; resolved restarting while on (it forgets every link's settings,
# and the network's manager sets lan0's server again).
start_velnord
check "restart for the bad cases" answers
check "on" set_state on
ip link del "odd.name-1"
systemctl restart systemd-resolved
resolvectl dns lan0 10.50.0.1
check "resolved restarted while on: velnord switches lan0 again" wait_for 25 link_is lan0 127.0.0.1 "~." yes
check "off with a vanished link and a restarted resolved" set_state off
check "off: lan0 and x_y+z get back what they had" \
  sh -c "$(declare -f link_is); link_is lan0 10.50.0.1 home.example yes && link_is 'x_y+z' 10.61.0.1 Odd-Name.example yes"
check "off: no link is left on 127.0.0.1" sh -c "! resolvectl dns | grep -q 127.0.0.1"
check "velnord is alive and logged nothing critical" sh -c "kill -0 $VELNORD_PID && ! grep -q 'lvl=crit' $WORK/velnord.log"
kill -TERM "$VELNORD_PID"; wait "$VELNORD_PID" 2>/dev/null

echo "$PASS passed, $FAIL failed"
[ "$FAIL" = 0 ]
