#!/usr/bin/env bash
# Run inside the booted container by package_startup_bench.sh (/repo the checkout, /deb the
# package): installs the package, then BENCH_ROUNDS times starts Velnor as a desktop user in the
# group sudo, measures the time to its window, presses Activate and measures the time until the
# system DNS points at velnord and a name is answered through it, then switches off again.
set -uo pipefail
rounds="${BENCH_ROUNDS:-5}"
wait_for() {
  local limit=$1; shift
  local end=$(($(date +%s%N) + limit * 1000000000))
  while (($(date +%s%N) < end)); do "$@" && return 0; sleep 0.02; done
  "$@"
}
ms_since() { echo $((($(date +%s%N) - $1) / 1000000)); }
points_at_velnord() { resolvectl dns 2>/dev/null | grep -q '127\.0\.0\.1' || grep -q '^nameserver 127\.0\.0\.1' /etc/resolv.conf; }
protected() { points_at_velnord && [[ "$(dig +short +time=1 +tries=1 @127.0.0.1 example.com A 2>/dev/null)" == 192.0.2.1 ]]; }
window() { DISPLAY=:7 xdotool search --onlyvisible --name '^Velnor$' 2>/dev/null | head -1; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

source /repo/scripts/systemd/tests/package-network.sh
/repo/tools/devresolver/devresolver --info-file /run/devresolver.json --state-dir /run/devresolver >/dev/null 2>&1 &
wait_for 20 test -s /run/devresolver.json || { echo "the development resolver did not start"; exit 1; }
mkdir -p /var/lib/velnor
printf '{"dns_crypt_stamp":"%s"}' "$(python3 -c 'import json; print(json.load(open("/run/devresolver.json"))["stamp"])')" \
  >/var/lib/velnor/config.ini
dpkg -i /deb/velnor.deb >/run/dpkg.log 2>&1 || { tail /run/dpkg.log; exit 1; }
wait_for 10 systemctl is-active --quiet velnord.service || { echo "velnord is not active"; exit 1; }
Xvfb :7 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
wait_for 10 test -e /tmp/.X11-unix/X7
DISPLAY=:7 openbox >/dev/null 2>&1 &
useradd -m -G sudo alice
starts=()
activations=()
for ((i = 1; i <= rounds; i++)); do
  t0=$(date +%s%N)
  runuser -u alice -- env -i HOME=/home/alice USER=alice DISPLAY=:7 PATH=/usr/bin:/bin LANG=C.UTF-8 \
    XDG_RUNTIME_DIR=/tmp/runtime-alice TMPDIR=/home/alice dbus-run-session -- velnor >/run/velnor.out 2>&1 &
  wait_for 10 sh -c '[ -n "$(DISPLAY=:7 xdotool search --onlyvisible --name "^Velnor$" 2>/dev/null)" ]' ||
    { echo "round $i: no window"; exit 1; }
  starts+=("$(ms_since "$t0")")
  wait_for 10 grep -q 'Service start check: "ready"' /run/velnor.out
  sleep 1
  win=$(window)
  width=$(DISPLAY=:7 xdotool getwindowgeometry --shell "$win" | sed -n 's/^WIDTH=//p')
  t0=$(date +%s%N)
  DISPLAY=:7 xdotool mousemove --window "$win" $((width - 100)) 36 click 1
  wait_for 10 protected || { echo "round $i: not protected"; exit 1; }
  activations+=("$(ms_since "$t0")")
  DISPLAY=:7 xdotool mousemove --window "$win" $((width - 100)) 36 click 1
  wait_for 10 sh -c '! { resolvectl dns 2>/dev/null | grep -q "127\.0\.0\.1" || grep -q "^nameserver 127\.0\.0\.1" /etc/resolv.conf; }'
  pkill -u alice -x Velnor
  wait_for 5 sh -c '! pgrep -u alice -x Velnor >/dev/null'
  echo "round $i: window ${starts[-1]} ms, protected ${activations[-1]} ms"
done
echo "Velnor start to window shown: median $(printf '%s\n' "${starts[@]}" | median) ms over $rounds starts (target < 1000 ms)"
echo "Activate to protected (real systemd): median $(printf '%s\n' "${activations[@]}" | median) ms over $rounds (target < 1000 ms)"
