#!/usr/bin/env bash
# Activity screen open time with 1,000,000 history rows: velnor_history_bench's writer fills a
# history.db (20,000 names over the last 29 days, one in 20 blocked), the real velnord serves it on
# free loopback ports inside private network and mount namespaces, and bench_app_activity_open
# (the application's ServiceCommunicator and Activity) times each open: from refresh(), which the
# screen calls when it becomes visible, until the chart, both top-name lists and the first page of
# the query log hold the service's replies. Prints each open and the median (target < 300 ms).
#
#   bench/activity_open_bench.sh              # 5 opens of each range the screen offers
#   BENCH_ROWS=100000 BENCH_OPENS=3 bench/activity_open_bench.sh
#
# Environment:
#   BUILD        build folder holding service/velnord, service/bench/velnor_history_bench and
#                app/bench_app_activity_open (default build, the dev preset)
#   BENCH_ROWS   history rows (1000000)
#   BENCH_OPENS  opens per range (5)
#   BENCH_RANGES ranges, space-separated ("day week month"; the screen opens on "day")
#   BENCH_KEEP   1 to keep the work folder (history.db, logs) and print its path
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
die() {
  echo "activity_open_bench: $*" >&2
  exit 1
}
# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
enter_private_namespaces activity_open_bench "$0" "$@"

BUILD="${BUILD:-$ROOT/build}"
ROWS="${BENCH_ROWS:-1000000}"
OPENS="${BENCH_OPENS:-5}"
RANGES="${BENCH_RANGES:-day week month}"
VELNORD="$BUILD/service/velnord"
FILLER="$BUILD/service/bench/velnor_history_bench"
OPENER="$BUILD/app/bench_app_activity_open"
for tool in "$VELNORD" "$FILLER" "$OPENER"; do
  [[ -x "$tool" ]] || die "$tool not found (cmake --build --preset dev --target velnord velnor_history_bench bench_app_activity_open)"
done

WORK="$(mktemp -d /tmp/velnor-activity-bench.XXXXXX)"
PIDS=()
cleanup() {
  stop_pids "${PIDS[@]}"
  remove_work
}
trap cleanup EXIT

echo "filling $ROWS rows ..."
"$FILLER" --no-qps --rows "$ROWS" --keep "$WORK" | sed 's/^/  /'

cp "$VELNORD" "$WORK/velnord"
cat >"$WORK/config.ini" <<EOF
{"instance_id":"8d7f1c1e-5c2a-4b1e-9a53-0d1f6e2b7a10","is_enabled":false,"filters":{"basic":true,"family":false,"media":false},"extra_dns_servers_configuration":null,"regions_configuration":null,"doh_server_url":"","history_days":30}
EOF
# In the private namespace every port is free.
"$WORK/velnord" run --listen-address 127.0.0.1:5300 --ui-listen-address 127.0.0.1:5301 \
  >"$WORK/stdout.log" 2>"$WORK/stderr.log" &
PIDS+=($!)

for range in $RANGES; do
  XDG_CONFIG_HOME="$WORK/config" SERVICE_PORT=5301 SERVICE_FOLDER="$WORK" QT_QPA_PLATFORM=offscreen \
    "$OPENER" "$OPENS" "$range" 2>"$WORK/opener.log" ||
    die "the opens failed:"$'\n'"$(tail -n 20 "$WORK/opener.log" "$WORK/stderr.log" "$WORK/stdout.log")"
done
