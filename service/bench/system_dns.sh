#!/usr/bin/env bash
# Switching the real systemd-resolved, in the booted Debian 12 of scripts/systemd/harness.sh (root):
#   1. velnor_dns_switch_bench --system-bus: TurnOn / TurnOff with 5 links that have DNS servers and a
#      default route each, and a VPN's split link (left alone), target median < 100 ms;
#   2. velnord on, NetworkManager managing the 5 links: `nmcli general reload dns-full` N times, the
#      time from the call until every link is back on 127.0.0.1, target median < 1 s.
# Usage: service/bench/system_dns.sh BUILD_DIR [runs, default 30]   (BUILD_DIR: a build with velnord
# and velnor_dns_switch_bench, e.g. build-release)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:?usage: system_dns.sh BUILD_DIR [runs]}" && pwd)"
runs="${2:-30}"
harness="$root/scripts/systemd/harness.sh"
why=$("$harness" available) || { echo "skipped: $why"; exit 0; }
exec "$harness" run --nm --timeout 300 \
  --bind-ro "$build/service/velnord:/opt/velnor-bin/velnord" \
  --bind-ro "$build/service/bench/velnor_dns_switch_bench:/opt/velnor-bin/velnor_dns_switch_bench" \
  --bind-ro "$root/tools:/opt/velnor-tools" \
  --bind-ro "$(/usr/bin/python3 -c 'import os, websockets; print(os.path.dirname(websockets.__file__))'):/opt/velnor-py/websockets" \
  --env RUNS="$runs" -- bash -c '
set -u
systemctl stop dnsdist.service 2>/dev/null
mkdir -p /opt/velnor && cp /opt/velnor-bin/velnord /opt/velnor/velnord
for i in 0 1 2 3 4; do
  ip link add lan$i type veth peer name lan${i}p && ip link set lan${i}p up
  nmcli device set lan${i}p managed no
  nmcli connection add type ethernet ifname lan$i con-name lan$i ipv4.method manual ipv4.addresses 10.5$i.0.2/24 \
    ipv4.gateway 10.5$i.0.1 ipv4.route-metric 10$i ipv4.dns 10.5$i.0.1 ipv4.dns-search home$i.example \
    ipv6.method disabled >/dev/null
  nmcli connection up lan$i >/dev/null
done
ip link add corp0 type veth peer name corp0p && ip link set corp0p up && nmcli device set corp0p managed no
nmcli connection add type ethernet ifname corp0 con-name corp ipv4.method manual ipv4.addresses 10.8.0.2/24 \
  ipv4.dns 10.8.0.1 ipv4.dns-search "~corp.example" ipv4.never-default yes ipv6.method disabled >/dev/null
nmcli connection up corp >/dev/null
sleep 1
/opt/velnor-bin/velnor_dns_switch_bench "$RUNS" --system-bus

export PYTHONPATH=/opt/velnor-py VELNOR_UI_URL=ws://127.0.0.1:5353/ws VELNOR_TOKEN_FILE=/opt/velnor/control.token
/opt/velnor/velnord run --dns-backend resolved >/run/velnord.log 2>&1 &
for i in $(seq 1 100); do python3 /opt/velnor-tools/velnorctl getState >/dev/null 2>&1 && break; sleep 0.1; done
python3 /opt/velnor-tools/velnorctl setState on >/dev/null
all_switched() { [ "$(resolvectl dns | grep -c "(lan[0-4]): 127.0.0.1$")" = 5 ]; }
times=()
for r in $(seq 1 "$RUNS"); do
  start=$(date +%s%N)
  nmcli general reload dns-full
  for w in $(seq 1 200); do all_switched && break; sleep 0.005; done
  times+=($((($(date +%s%N) - start) / 1000000)))
done
sorted=($(printf "%s\n" "${times[@]}" | sort -n))
n=${#sorted[@]}
median=${sorted[$(((n - 1) / 2))]} p90=${sorted[$((n * 9 / 10 < n ? n * 9 / 10 : n - 1))]} max=${sorted[$((n - 1))]}
verdict=missed; [ "$median" -lt 1000 ] && verdict=met
echo "protection back after nmcli general reload dns-full (5 links): median $median ms  p90 $p90 ms  max $max ms  (target < 1000 ms: median $verdict)"
grep -E "lvl=(eror|warn)" /run/velnord.log | head -5
echo "corp0 (split link) kept: $(resolvectl dns corp0) $(resolvectl domain corp0 | sed "s/^[^:]*://")"
kill -TERM %1; wait
'
