#!/usr/bin/env bash
# DNS proxy benchmark: velnord against a plain forwarder, side by side in one run.
#
#   bench/dns_proxy_bench.sh            # 3 interleaved rounds of 10 s per path
#   BENCH_SECONDS=2 BENCH_ROUNDS=1 bench/dns_proxy_bench.sh   # smoke run
#   BENCH_MODE=all bench/dns_proxy_bench.sh                   # every mode below
#
# BENCH_MODE (comma-separated list, default proxy):
#   proxy     the paths (a)-(e) below
#   control   split-DNS qps through velnord with no control connection, with a subscriber
#             (logs + events) that reads everything, and with one that reads nothing
#             (velnord VmRSS before/after); then getStatistic round trips on one connection
#   logging   split-DNS qps and CPU of two more velnord instances: velnord.log on disk, and
#             velnord.log in memory (its folder on a private tmpfs)
#   startup   time to "Listening for DNS queries" and idle RSS (velnor_host_startup_bench)
#   zipf      the answer cache against a resolver 20 ms away (devresolver --delay-ms):
#             open loop at BENCH_ZIPF_QPS (200) for BENCH_ZIPF_SECONDS (60) with names drawn
#             from a Zipf distribution (s = 1) over 10,000 names, velnord with its cache and
#             with --cache-size 0: p50, p90 and the hit rate after the first 10 s
#   all       all of these
#
# Paths, each measured with dnsperf closed loop (-c 1 -q 100), median of the rounds:
#   (a) fast      dnsperf -> velnor_fastresponder
#   (b) dnsdist   dnsperf -> dnsdist (plain UDP forwarder, no cache) -> responder
#   (c) split     dnsperf -> velnord -> responder on 127.0.0.2:53 (split-DNS rule)
#   (d) filtered  dnsperf -> velnord -> dnsdist DNSCrypt (devresolver) -> responder
#                 plus an open-loop run at BENCH_OPEN_QPS and the one-at-a-time p50
#   (e) velnord VmRSS after every round
#   (f) cached    dnsperf -> a second velnord with its answer cache, every name cached
#   (g) TCP       dnsperf -m tcp -> dnsdist (TCP to the responder) and -> velnord split-DNS
#                 (UDP to the responder; TCP only on TC), cache off; then velnord's VmRSS with
#                 200 idle TCP connections open
# (c), (d) and the control and logging modes run velnord with its cache off
# (VELNOR_CACHE_SIZE=0), so they measure the query path itself; CPU per query is also split
# into user and kernel time. BENCH_PERF=1 adds a `perf record` of velnord during one more
# split and filtered run and prints where its CPU goes.
# CPU cost per query comes from utime+stime in /proc/<pid>/stat before and after a run.
#
# Runs as root inside private network and mount namespaces (re-executes itself under
# `unshare --net --mount`), so the split-DNS server can own port 53 without touching the
# host, and the tmpfs mount of the logging mode stays private.
#
# Environment:
#   VELNORD          velnord binary (default build-release/service/velnord); when it does
#                    not exist, a dnsdist stand-in takes velnord's place (BENCH_STANDIN=1
#                    forces the stand-in)
#   FASTRESPONDER    velnor_fastresponder binary (default: first of build-release/tools/
#                    fastresponder, build/tools/fastresponder, build-tools/fr)
#   BENCH_SECONDS    length of one dnsperf run (10)
#   BENCH_ROUNDS     interleaved rounds (3)
#   BENCH_OPEN_QPS   rate of the open-loop filtered run (2000)
#   BENCH_P50        1 to run the one-at-a-time latency runs (default 1)
#   BENCH_DIRECT_P50 optional command printing the p50 of asking the DNSCrypt server
#                    directly; called as: CMD <stamp> <seconds>
#   BENCH_KEEP       1 to keep the work folder (logs, configs) and print its path
#   WS_SUBSCRIBER    velnor_ws_subscriber (default: bench/ beside velnord's build folder)
#   E2E_WS_CLIENT    velnor_e2e_ws_client (same default folder)
#   STARTUP_BENCH    velnor_host_startup_bench (same default folder); when missing the
#                    start-up time is measured by polling velnord's standard output
#   BENCH_STARTUP_RUNS  start-up runs (10)
#   BENCH_RTT_REQUESTS  getStatistic round trips (5000)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
enter_private_namespaces dns_proxy_bench "$0" "$@"
SECONDS_PER_RUN="${BENCH_SECONDS:-10}"
ROUNDS="${BENCH_ROUNDS:-3}"
OPEN_QPS="${BENCH_OPEN_QPS:-2000}"
PACED_QPS="${BENCH_PACED_QPS:-8000}"
VELNORD="${VELNORD:-$ROOT/build-release/service/velnord}"
DEVRESOLVER="$ROOT/tools/devresolver/devresolver"
CLK_TCK="$(getconf CLK_TCK)"
MODE="${BENCH_MODE:-proxy}"
[[ "$MODE" == all ]] && MODE=proxy,control,logging,startup,zipf
for m in ${MODE//,/ }; do
  case "$m" in proxy | control | logging | startup | zipf) ;; *)
    echo "dns_proxy_bench: unknown BENCH_MODE '$m' (proxy, control, logging, startup, zipf, all)" >&2
    exit 2
    ;;
  esac
done
has_mode() { [[ ",$MODE," == *",$1,"* ]]; }
BENCH_BIN_DIR="$(dirname "$VELNORD")/bench"
WS_SUBSCRIBER="${WS_SUBSCRIBER:-$BENCH_BIN_DIR/velnor_ws_subscriber}"
E2E_WS_CLIENT="${E2E_WS_CLIENT:-$BENCH_BIN_DIR/velnor_e2e_ws_client}"
STARTUP_BENCH="${STARTUP_BENCH:-$BENCH_BIN_DIR/velnor_host_startup_bench}"

# Fixed ports: the namespace is ours alone.
FR_ADDR=127.0.0.1
FR_PORT=5300
SPLIT_ADDR=127.0.0.2
FWD_PORT=5301
VELNORD_PORT=5353
UI_PORT=5380
LOGDISK_PORT=5354 LOGDISK_UI_PORT=5381 # logging mode: velnord.log on disk
LOGNULL_PORT=5355 LOGNULL_UI_PORT=5382 # logging mode: velnord.log in memory (tmpfs)
CACHED_PORT=5357 CACHED_UI_PORT=5384   # (f): velnord with its answer cache
ZIPF_ON_PORT=5358 ZIPF_ON_UI_PORT=5385 # zipf mode: cache on / off, resolver 20 ms away
ZIPF_OFF_PORT=5359 ZIPF_OFF_UI_PORT=5386

WORK="$(mktemp -d /tmp/velnor-bench.XXXXXX)"
PIDS=()
SUB_PIDS=()

cleanup() {
  local pid
  for pid in "${SUB_PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  stop_pids "${PIDS[@]}"
  if [[ -n "${NULL_MOUNT:-}" ]]; then
    umount "$NULL_MOUNT" || true
  fi
  remove_work
}
trap cleanup EXIT

die() {
  echo "dns_proxy_bench: $*" >&2
  exit 1
}

# switches PID: "<thread name> <context switches>" per thread of PID, voluntary and not.
switches() {
  local t
  for t in /proc/"$1"/task/*; do
    awk -v name="$(tr ' ' _ <"$t/comm")" '/ctxt_switches:/ { n += $2 } END { print name, n }' "$t/status"
  done 2>/dev/null
}

# run_dnsperf LABEL HOST PORT QFILE [extra dnsperf args]: writes $WORK/LABEL.out and
# sets QPS, COMPLETED, LOST.
run_dnsperf() {
  local label="$1" host="$2" port="$3" qfile="$4"
  shift 4
  dnsperf -s "$host" -p "$port" -d "$qfile" -c 1 -q 100 -l "$SECONDS_PER_RUN" "$@" \
    >"$WORK/$label.out" 2>&1 || true
  QPS="$(awk '/Queries per second:/ { print $4 }' "$WORK/$label.out")"
  COMPLETED="$(awk '/Queries completed:/ { print $3 }' "$WORK/$label.out")"
  LOST="$(awk '/Queries lost:/ { print $3 }' "$WORK/$label.out")"
  QPS="${QPS:-0}" COMPLETED="${COMPLETED:-0}" LOST="${LOST:-0}"
}

# measure LABEL PID HOST PORT QFILE [dnsperf args]: one run, appending qps and CPU µs
# per query (of PID; "-" for none) to $WORK/LABEL.qps and $WORK/LABEL.cpu.
measure() {
  local label="$1" pid="$2"
  shift 2
  local before=0 after=0 sbefore=0 safter=0
  [[ "$pid" != - ]] && before="$(cpu_ticks "$pid")" sbefore="$(sys_ticks "$pid")" && switches "$pid" >"$WORK/$label.sw0"
  run_dnsperf "$label" "$@"
  [[ "$pid" != - ]] && after="$(cpu_ticks "$pid")" safter="$(sys_ticks "$pid")" && switches "$pid" >"$WORK/$label.sw1"
  echo "$QPS" >>"$WORK/$label.qps"
  awk -v t=$((after - before)) -v hz="$CLK_TCK" -v n="$COMPLETED" \
    'BEGIN { printf "%.2f\n", (n > 0 ? t / hz * 1e6 / n : 0) }' >>"$WORK/$label.cpu"
  awk -v t=$((safter - sbefore)) -v hz="$CLK_TCK" -v n="$COMPLETED" \
    'BEGIN { printf "%.2f\n", (n > 0 ? t / hz * 1e6 / n : 0) }' >>"$WORK/$label.sys"
  echo "$LOST" >>"$WORK/$label.lost"
  echo "$COMPLETED" >>"$WORK/$label.completed"
  printf '  %-10s %10.0f qps' "$label" "$QPS"
  [[ "$pid" != - ]] && printf '  %6s us CPU/query (kernel %s)' "$(tail -1 "$WORK/$label.cpu")" "$(tail -1 "$WORK/$label.sys")"
  printf '  lost %s\n' "$LOST"
  if [[ "$pid" != - ]]; then
    # Context switches per answered query, by thread: where the process wakes up.
    awk -v n="$COMPLETED" 'NR == FNR { b[$1] += $2; next } { a[$1] += $2 }
      END { for (t in a) { d = a[t] - b[t]; total += d; if (n > 0 && d / n >= 0.01) s = s sprintf(" %s %.2f", t, d / n) }
            if (n > 0) printf "             wake-ups/query %.2f:%s\n", total / n, s }' "$WORK/$label.sw0" "$WORK/$label.sw1" |
      tee -a "$WORK/$label.wake"
  fi
}

median() { # median of the numbers in a file
  sort -g "$1" | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# p50_latency LABEL HOST PORT QFILE: one query at a time (-q 1); prints the p50 in µs
# computed from dnsperf's per-query latencies (-v).
p50_latency() {
  dnsperf -s "$2" -p "$3" -d "$4" -c 1 -q 1 -l "$SECONDS_PER_RUN" -v >"$WORK/$1.p50.out" 2>&1 || true
  awk '/^> NOERROR/ { print $NF * 1e6 }' "$WORK/$1.p50.out" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "n/a"; else printf "%.0f us (%d samples)\n", v[int((NR + 1) / 2)], NR }'
}

# --- peers -------------------------------------------------------------------------

FR_BIN="$(find_fastresponder)"
"$FR_BIN" "$FR_ADDR:$FR_PORT" 2>"$WORK/fastresponder.log" &
FR_PID=$!
PIDS+=("$FR_PID")
"$FR_BIN" "$SPLIT_ADDR:53" 2>"$WORK/fastresponder-split.log" &
PIDS+=("$!")
wait_answer "$FR_ADDR" "$FR_PORT" probe.bench.test "$FR_PID" || die "fast responder does not answer"
wait_answer "$SPLIT_ADDR" 53 probe.split.test || die "split responder does not answer"

start_forwarder "$FWD_PORT" "$FR_ADDR:$FR_PORT" probe.bench.test

"$DEVRESOLVER" --backend "$FR_ADDR:$FR_PORT" --info-file "$WORK/devresolver.json" \
  >"$WORK/devresolver.stamp" 2>"$WORK/devresolver.log" &
PIDS+=("$!")
for _ in $(seq 1 100); do
  [[ -s "$WORK/devresolver.stamp" ]] && break
  sleep 0.1
done
STAMP="$(head -1 "$WORK/devresolver.stamp")"
[[ "$STAMP" == sdns://* ]] || die "devresolver did not start: $(cat "$WORK/devresolver.log")"
DNSCRYPT_PORT="$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["dnscrypt_port"])' "$WORK/devresolver.json")"

# start_velnord DIR DNS_PORT UI_PORT [null|-] [CACHE_SIZE] [STAMP]: a copy of velnord in DIR
# with config.ini beside it, standard output to /dev/null; with "null", DIR is a private tmpfs,
# so velnord.log costs no disk (velnord opens only a regular file as its log, never a device or
# a link). CACHE_SIZE (default 0: cache off) goes through VELNOR_CACHE_SIZE, which a velnord
# without a cache ignores. Sets STARTED_PID.
start_velnord() {
  local dir="$1" port="$2" ui_port="$3" cache="${5:-0}" stamp="${6:-$STAMP}"
  mkdir -p "$dir"
  if [[ "${4:-}" == null ]]; then
    mount -t tmpfs -o size=64m tmpfs "$dir" || die "cannot mount a tmpfs on $dir"
    NULL_MOUNT="$dir"
  fi
  cp "$VELNORD" "$dir/velnord"
  cat >"$dir/config.ini" <<EOF
{"instance_id":"8d7f1c1e-5c2a-4b1e-9a53-0d1f6e2b7a10","is_enabled":false,"filters":{"basic":true,"family":false,"media":false},"extra_dns_servers_configuration":[{"domain":"*.split.test","dns_servers":["$SPLIT_ADDR"]}],"regions_configuration":null,"doh_server_url":"","dns_crypt_stamp":"$stamp"}
EOF
  VELNOR_CACHE_SIZE="$cache" "$dir/velnord" run --listen-address "127.0.0.1:$port" \
    --ui-listen-address "127.0.0.1:$ui_port" --default-dns-crypt-stamp "$stamp" \
    >/dev/null 2>"$dir/stderr.log" &
  STARTED_PID=$!
  PIDS+=("$STARTED_PID")
}

STANDIN=0
if [[ "${BENCH_STANDIN:-}" == 1 || ! -x "$VELNORD" ]]; then
  STANDIN=1
fi
mkdir -p "$WORK/velnord"
if [[ $STANDIN == 1 ]]; then
  # dnsdist in velnord's place: split.test to 127.0.0.2:53, the rest straight to the
  # responder (dnsdist speaks no DNSCrypt upstream), so (d) is not a filtered path here.
  cat >"$WORK/velnord/standin.conf" <<EOF
setSecurityPollSuffix("")
setLocal("127.0.0.1:$VELNORD_PORT")
newServer({address="$SPLIT_ADDR:53", pool="split"}):setUp()
newServer({address="$FR_ADDR:$FR_PORT"}):setUp()
addAction({"split.test."}, PoolAction("split"))
EOF
  dnsdist --supervised --disable-syslog -C "$WORK/velnord/standin.conf" >"$WORK/velnord/velnord.log" 2>&1 &
  VELNORD_PID=$!
  PIDS+=("$VELNORD_PID")
else
  start_velnord "$WORK/velnord" "$VELNORD_PORT" "$UI_PORT"
  export VELNOR_TOKEN_FILE="$WORK/velnord/control.token" # for the control-channel clients
  VELNORD_PID=$STARTED_PID
fi
velnord_tail() { tail -n 20 "$WORK/velnord/velnord.log" "$WORK/velnord/stderr.log" 2>/dev/null || true; }
wait_answer 127.0.0.1 "$VELNORD_PORT" probe.split.test "$VELNORD_PID" ||
  die "velnord does not answer on the split path:"$'\n'"$(velnord_tail)"
wait_answer 127.0.0.1 "$VELNORD_PORT" probe.bench.test "$VELNORD_PID" ||
  die "velnord does not answer on the filtered path:"$'\n'"$(velnord_tail)"
LOG_BYTES_START="$(stat -c %s "$WORK/velnord/velnord.log" 2>/dev/null || echo 0)"

if [[ $STANDIN == 1 ]] && { has_mode control || has_mode logging || has_mode startup; }; then
  die "BENCH_MODE $MODE needs the real velnord (not found at $VELNORD)"
fi
if has_mode control; then
  [[ -x "$WS_SUBSCRIBER" ]] || die "velnor_ws_subscriber not found at $WS_SUBSCRIBER (ninja velnor_ws_subscriber)"
  [[ -x "$E2E_WS_CLIENT" ]] || die "velnor_e2e_ws_client not found at $E2E_WS_CLIENT (ninja velnor_e2e_ws_client)"
fi
if has_mode logging; then
  start_velnord "$WORK/velnord-disk" "$LOGDISK_PORT" "$LOGDISK_UI_PORT"
  LOGDISK_PID=$STARTED_PID
  start_velnord "$WORK/velnord-null" "$LOGNULL_PORT" "$LOGNULL_UI_PORT" null
  LOGNULL_PID=$STARTED_PID
  wait_answer 127.0.0.1 "$LOGDISK_PORT" probe.split.test "$LOGDISK_PID" ||
    die "velnord (log on disk) does not answer: $(tail -n 20 "$WORK/velnord-disk/stderr.log")"
  wait_answer 127.0.0.1 "$LOGNULL_PORT" probe.split.test "$LOGNULL_PID" ||
    die "velnord (log in memory) does not answer: $(tail -n 20 "$WORK/velnord-null/stderr.log")"
  [[ "$(stat -f -c %T "$WORK/velnord-null")" == tmpfs ]] || die "velnord-null is not on a tmpfs"
fi

for i in $(seq 1 10000); do echo "q$i.bench.test A"; done >"$WORK/bench.queries"
for i in $(seq 1 10000); do echo "q$i.split.test A"; done >"$WORK/split.queries"

if has_mode proxy && [[ $STANDIN == 0 ]]; then
  start_velnord "$WORK/velnord-cached" "$CACHED_PORT" "$CACHED_UI_PORT" - 10000
  CACHED_PID=$STARTED_PID
  wait_answer 127.0.0.1 "$CACHED_PORT" probe.bench.test "$CACHED_PID" ||
    die "velnord (cache on) does not answer: $(tail -n 20 "$WORK/velnord-cached/stderr.log")"
  # One pass over the 10,000 names fills the cache: (f) then runs on cached answers only.
  dnsperf -s 127.0.0.1 -p "$CACHED_PORT" -d "$WORK/bench.queries" -n 1 -c 1 -q 100 >"$WORK/cached.warm.out" 2>&1 || true
  sleep 1
  rss_kb "$CACHED_PID" >"$WORK/cached.rss_filled"
fi

if has_mode zipf; then
  [[ $STANDIN == 0 ]] || die "BENCH_MODE zipf needs the real velnord"
  ZIPF_DELAY_MS="${BENCH_ZIPF_DELAY_MS:-20}"
  "$DEVRESOLVER" --backend "$FR_ADDR:$FR_PORT" --delay-ms "$ZIPF_DELAY_MS" --info-file "$WORK/devresolver-slow.json" \
    >"$WORK/devresolver-slow.stamp" 2>"$WORK/devresolver-slow.log" &
  PIDS+=("$!")
  for _ in $(seq 1 100); do
    [[ -s "$WORK/devresolver-slow.stamp" ]] && break
    sleep 0.1
  done
  SLOW_STAMP="$(head -1 "$WORK/devresolver-slow.stamp")"
  [[ "$SLOW_STAMP" == sdns://* ]] || die "delayed devresolver did not start: $(cat "$WORK/devresolver-slow.log")"
  start_velnord "$WORK/velnord-zipf-on" "$ZIPF_ON_PORT" "$ZIPF_ON_UI_PORT" - 10000 "$SLOW_STAMP"
  ZIPF_ON_PID=$STARTED_PID
  start_velnord "$WORK/velnord-zipf-off" "$ZIPF_OFF_PORT" "$ZIPF_OFF_UI_PORT" - 0 "$SLOW_STAMP"
  ZIPF_OFF_PID=$STARTED_PID
  wait_answer 127.0.0.1 "$ZIPF_ON_PORT" probe.zipf.test "$ZIPF_ON_PID" || die "velnord (zipf, cache on) does not answer"
  wait_answer 127.0.0.1 "$ZIPF_OFF_PORT" probe.zipf.test "$ZIPF_OFF_PID" || die "velnord (zipf, cache off) does not answer"
  # Names drawn from a Zipf distribution (s = 1) over 10,000 names, fixed seed.
  /usr/bin/python3 - "$WORK/zipf.queries" "$((${BENCH_ZIPF_QPS:-200} * ${BENCH_ZIPF_SECONDS:-60} + 1000))" \
    "$((${BENCH_ZIPF_QPS:-200} * 10))" "$((${BENCH_ZIPF_QPS:-200} * ${BENCH_ZIPF_SECONDS:-60}))" <<'PY'
import bisect, itertools, random, sys
weights = [1.0 / rank for rank in range(1, 10001)]
cumulative = list(itertools.accumulate(weights))
rng = random.Random(11)
seen, hits, counted, skip = set(), 0, 0, int(sys.argv[3])
with open(sys.argv[1], "w") as out:
    for i in range(int(sys.argv[2])):
        rank = bisect.bisect_left(cumulative, rng.random() * cumulative[-1])
        out.write("z%d.zipf.test A\n" % (rank + 1))
        if skip <= i < int(sys.argv[4]):
            counted += 1
            hits += rank in seen
        seen.add(rank)
# The best any cache can do: a name's first query must go to the resolver.
with open(sys.argv[1] + ".bound", "w") as out:
    out.write("%.1f\n" % (100.0 * hits / max(counted, 1)))
PY
fi

# --- control channel and logging rounds --------------------------------------------

# sub_total FILE: messages the reading subscriber has counted so far ("... (N in all)").
sub_total() {
  awk -F'[()]' '/in all/ { split($2, a, " "); n = a[1] } END { print n + 0 }' "$1"
}

# drops_total: pushes the control channel has reported dropped ("drop pushes" dropped=N).
drops_total() {
  awk '/msg="drop pushes"/ { for (i = 1; i <= NF; i++) if ($i ~ /^dropped=/) { sub(/^dropped=/, "", $i); n += $i } }
    END { print n + 0 }' "$WORK/velnord/velnord.log"
}

# start_subscriber NAME [--no-read]: velnor_ws_subscriber on velnord's control channel
# (subscribed to log lines and events), output in $WORK/NAME.out; waits at most 5 s for its
# first line (it has subscribed by then). Sets SUB_PID.
start_subscriber() {
  local out="$WORK/$1.out"
  shift
  "$WS_SUBSCRIBER" "127.0.0.1:$UI_PORT" "$@" >"$out" 2>&1 &
  SUB_PID=$!
  SUB_PIDS+=("$SUB_PID")
  for _ in $(seq 1 50); do
    [[ -s "$out" ]] && break
    sleep 0.1
  done
  kill -0 "$SUB_PID" 2>/dev/null && [[ -s "$out" ]] || die "subscriber did not start: $(cat "$out")"
  sleep 0.2
}

# stop_subscriber: ends the subscriber, then clears the log receiver it leaves behind (a log
# subscription outlives its connection), so the next baseline runs without one.
stop_subscriber() {
  kill -TERM "$SUB_PID" 2>/dev/null || true
  wait "$SUB_PID" 2>/dev/null || true
  "$E2E_WS_CLIENT" send "127.0.0.1:$UI_PORT" '{"command":"unsubscribeLog"}' >/dev/null ||
    echo "  (could not clear the log receiver)"
}

control_round() {
  local before after drops sub_ticks
  measure ctl_none "$VELNORD_PID" 127.0.0.1 "$VELNORD_PORT" "$WORK/split.queries"

  drops="$(drops_total)"
  start_subscriber sub_read
  before="$(sub_total "$WORK/sub_read.out")"
  sub_ticks="$(cpu_ticks "$SUB_PID")"
  measure ctl_read "$VELNORD_PID" 127.0.0.1 "$VELNORD_PORT" "$WORK/split.queries"
  sub_ticks=$(($(cpu_ticks "$SUB_PID") - sub_ticks))
  sleep 1.2 # the subscriber prints its count once a second
  after="$(sub_total "$WORK/sub_read.out")"
  stop_subscriber
  sleep 0.5 # the drop report is logged when the connection ends
  drops=$(($(drops_total) - drops))
  awk -v m=$((after - before)) -v d="$drops" -v n="$COMPLETED" -v t="$sub_ticks" -v hz="$CLK_TCK" \
    'BEGIN { printf "%.2f %.2f %.2f\n", (n > 0 ? m / n : 0), (n > 0 ? d / n : 0), (n > 0 ? t / hz * 1e6 / n : 0) }' \
    >>"$WORK/ctl_read.pushes"
  echo "  ctl_read   delivered $((after - before)) pushes, dropped $drops" \
    "($(tail -1 "$WORK/ctl_read.pushes" | awk '{ print $1 " and " $2 " per query; subscriber CPU " $3 " us/query" }'))"

  drops="$(drops_total)"
  rss_kb "$VELNORD_PID" >>"$WORK/ctl_stall.rss_before"
  start_subscriber sub_stall --no-read
  measure ctl_stall "$VELNORD_PID" 127.0.0.1 "$VELNORD_PORT" "$WORK/split.queries"
  rss_kb "$VELNORD_PID" >>"$WORK/ctl_stall.rss_after"
  stop_subscriber
  sleep 0.5 # the drop report is logged when the connection ends
  rss_kb "$VELNORD_PID" >>"$WORK/ctl_stall.rss_closed"
  echo $(($(drops_total) - drops)) >>"$WORK/ctl_stall.drops"
  paired_ratio ctl_read ctl_none
  paired_ratio ctl_stall ctl_none
  echo "  ctl_stall  velnord VmRSS $(tail -1 "$WORK/ctl_stall.rss_before") kB before," \
    "$(tail -1 "$WORK/ctl_stall.rss_after") kB after the run, $(tail -1 "$WORK/ctl_stall.rss_closed") kB" \
    "after the subscriber left; $(tail -1 "$WORK/ctl_stall.drops") pushes dropped"
}

# Alternates which instance goes first, so neither always runs on a cooler machine.
logging_round() {
  if (($1 % 2)); then
    measure log_disk "$LOGDISK_PID" 127.0.0.1 "$LOGDISK_PORT" "$WORK/split.queries"
    measure log_null "$LOGNULL_PID" 127.0.0.1 "$LOGNULL_PORT" "$WORK/split.queries"
  else
    measure log_null "$LOGNULL_PID" 127.0.0.1 "$LOGNULL_PORT" "$WORK/split.queries"
    measure log_disk "$LOGDISK_PID" 127.0.0.1 "$LOGDISK_PORT" "$WORK/split.queries"
  fi
  paired_ratio log_disk log_null
}

# paired_ratio A B: this round's qps of A over B, appended to $WORK/A.ratio. The load of the
# shared machine drifts between rounds; the ratio of runs seconds apart is steadier than
# the ratio of medians taken over all rounds.
paired_ratio() {
  ratio "$(tail -1 "$WORK/$1.qps")" "$(tail -1 "$WORK/$2.qps")" >>"$WORK/$1.ratio"
  echo >>"$WORK/$1.ratio"
}

# --- runs --------------------------------------------------------------------------

echo "DNS proxy benchmark: $ROUNDS round(s) of ${SECONDS_PER_RUN} s per path, dnsperf -c 1 -q 100"
[[ $STANDIN == 1 ]] && echo "NOTE: velnord not found at $VELNORD: dnsdist stand-in in its place"
echo "fast responder: $FR_BIN; devresolver DNSCrypt port $DNSCRYPT_PORT"
[[ "$MODE" != proxy ]] && echo "modes: $MODE"
LOGDISK_BYTES_START="$(stat -c %s "$WORK/velnord-disk/velnord.log" 2>/dev/null || echo 0)"

for round in $(seq 1 "$ROUNDS"); do
  echo "round $round"
  if has_mode proxy; then
    measure fast "$FR_PID" "$FR_ADDR" "$FR_PORT" "$WORK/bench.queries"
    measure dnsdist "$FWD_PID" 127.0.0.1 "$FWD_PORT" "$WORK/bench.queries"
    measure split "$VELNORD_PID" 127.0.0.1 "$VELNORD_PORT" "$WORK/split.queries"
    measure filtered "$VELNORD_PID" 127.0.0.1 "$VELNORD_PORT" "$WORK/bench.queries"
    # The DNSCrypt server paces the filtered path, so velnord wakes for nearly every datagram;
    # the forwarder, fed as fast as it goes, reads many per wake-up. The same open-loop rate
    # for both compares them at equal pace.
    measure dnsdistpaced "$FWD_PID" 127.0.0.1 "$FWD_PORT" "$WORK/bench.queries" -Q "$PACED_QPS" -q 1000
    measure filteredpaced "$VELNORD_PID" 127.0.0.1 "$VELNORD_PORT" "$WORK/bench.queries" -Q "$PACED_QPS" -q 1000
    measure dnsdisttcp "$FWD_PID" 127.0.0.1 "$FWD_PORT" "$WORK/bench.queries" -m tcp
    measure splittcp "$VELNORD_PID" 127.0.0.1 "$VELNORD_PORT" "$WORK/split.queries" -m tcp
    rss_kb "$VELNORD_PID" >>"$WORK/rss"
    echo "  velnord VmRSS $(tail -1 "$WORK/rss") kB"
    if [[ -n "${CACHED_PID:-}" ]]; then
      measure cached "$CACHED_PID" 127.0.0.1 "$CACHED_PORT" "$WORK/bench.queries"
      rss_kb "$CACHED_PID" >>"$WORK/cached.rss"
      echo "  velnord with a full cache: VmRSS $(tail -1 "$WORK/cached.rss") kB"
    fi
  fi
  if has_mode control; then control_round; fi
  if has_mode logging; then logging_round "$round"; fi
done

# zipf_run LABEL PORT: open loop over the Zipf names, every query's latency (dnsperf -v).
zipf_run() {
  dnsperf -s 127.0.0.1 -p "$2" -d "$WORK/zipf.queries" -c 1 -q 1000 -Q "${BENCH_ZIPF_QPS:-200}" \
    -l "${BENCH_ZIPF_SECONDS:-60}" -v >"$WORK/$1.out" 2>&1 || true
  awk '/^> NOERROR/ { print $NF * 1000 }' "$WORK/$1.out" >"$WORK/$1.ms"
}

# zipf_report LABEL: "p50 X ms, p90 Y ms, hit rate Z % after the first 10 s (n queries)";
# an answer faster than half the resolver's delay came from the cache.
zipf_report() {
  local skip=$((${BENCH_ZIPF_QPS:-200} * 10))
  sort -g "$WORK/$1.ms" | awk '{ v[NR] = $1 } END { if (NR == 0) { print "n/a"; exit }
    printf "p50 %.3f ms, p90 %.3f ms", v[int((NR + 1) / 2)], v[int(NR * 0.9 + 0.5)] }'
  awk -v skip="$skip" -v half="$(awk -v d="$ZIPF_DELAY_MS" 'BEGIN { print d / 2 }')" \
    'NR > skip { n++; if ($1 < half) h++ } END { printf ", hit rate %.1f %% after the first 10 s (%d queries)\n", (n > 0 ? 100 * h / n : 0), NR }' "$WORK/$1.ms"
}

if has_mode zipf; then
  echo "zipf: open loop at ${BENCH_ZIPF_QPS:-200} qps for ${BENCH_ZIPF_SECONDS:-60} s, resolver ${ZIPF_DELAY_MS} ms away"
  zipf_run zipf_on "$ZIPF_ON_PORT"
  zipf_run zipf_off "$ZIPF_OFF_PORT"
  rss_kb "$ZIPF_ON_PID" >"$WORK/zipf_on.rss"
fi

# perf_run LABEL PORT QFILE [PID]: one more closed-loop run with `perf record` on velnord (or PID).
perf_run() {
  perf record -q -g -o "$WORK/$1.perf" -p "${4:-$VELNORD_PID}" -- sleep "$SECONDS_PER_RUN" >/dev/null 2>&1 &
  local perf_pid=$!
  run_dnsperf "$1.perfrun" 127.0.0.1 "$2" "$3"
  wait "$perf_pid" || true
  echo
  echo "== perf: velnord, $1 path (closed loop, $COMPLETED queries; self time, top 25) =="
  echo "by object (kernel, velnord, libc, ...):"
  { perf report -q -i "$WORK/$1.perf" --no-children -g none --sort dso --stdio 2>/dev/null || true; } |
    grep -v '^$' | sed -e 's/  *$//' | head -6 || true
  echo "by symbol:"
  { perf report -q -i "$WORK/$1.perf" --no-children -g none --sort dso,symbol --percent-limit 0.8 --stdio 2>/dev/null || true; } |
    grep -v '^$' | sed -e 's/  *$//' | cut -c1-150 | head -25 || true
}

# syscall_run LABEL PORT QFILE: one more closed-loop run under `strace -c`: velnord's system
# calls per answered query (strace slows velnord down; the counts, not the rate, matter).
syscall_run() {
  timeout $((SECONDS_PER_RUN + 5)) strace -c -f -q -o "$WORK/$1.strace" -p "$VELNORD_PID" &
  local strace_pid=$!
  sleep 0.5
  run_dnsperf "$1.stracerun" 127.0.0.1 "$2" "$3"
  kill -INT "$strace_pid" 2>/dev/null || true
  wait "$strace_pid" || true
  echo
  echo "== system calls of velnord per answered query, $1 path ($COMPLETED queries) =="
  awk -v n="$COMPLETED" '$1 ~ /^[0-9.]+$/ && NF >= 5 && n > 0 { printf "  %-18s %6.2f\n", $NF, $4 / n }' \
    "$WORK/$1.strace" | sort -k2 -g -r | head -12
}

if [[ -n "${BENCH_TRACE_SYSCALL:-}" ]]; then
  perf record -q -g -e "syscalls:sys_enter_$BENCH_TRACE_SYSCALL" -o "$WORK/trace.perf" -p "$VELNORD_PID" -- sleep 2 >/dev/null 2>&1 &
  tp=$!
  SECONDS_PER_RUN=2 run_dnsperf trace 127.0.0.1 "$VELNORD_PORT" "$WORK/bench.queries"
  wait $tp || true
  perf report -q -i "$WORK/trace.perf" --no-children -G --stdio 2>/dev/null | head -60
fi

if [[ "${BENCH_SYSCALLS:-}" == 1 && $STANDIN == 0 ]]; then
  syscall_run split "$VELNORD_PORT" "$WORK/split.queries"
  syscall_run filtered "$VELNORD_PORT" "$WORK/bench.queries"
fi

if [[ "${BENCH_PERF:-}" == 1 && $STANDIN == 0 ]]; then
  perf_run split "$VELNORD_PORT" "$WORK/split.queries"
  perf_run filtered "$VELNORD_PORT" "$WORK/bench.queries"
  [[ -n "${CACHED_PID:-}" ]] && perf_run cached "$CACHED_PORT" "$WORK/bench.queries" "$CACHED_PID"
fi

# --- report: proxy -----------------------------------------------------------------

if has_mode proxy; then
  echo "open loop: filtered path at $OPEN_QPS qps"
  run_dnsperf open 127.0.0.1 "$VELNORD_PORT" "$WORK/bench.queries" -Q "$OPEN_QPS" -q 1000
  OPEN_QPS_DONE="$QPS" OPEN_LOST="$LOST" OPEN_COMPLETED="$COMPLETED"
  rss_kb "$VELNORD_PID" >>"$WORK/rss"

  A_QPS="$(median "$WORK/fast.qps")"
  B_QPS="$(median "$WORK/dnsdist.qps")"
  C_QPS="$(median "$WORK/split.qps")"
  D_QPS="$(median "$WORK/filtered.qps")"
  A_CPU="$(median "$WORK/fast.cpu")"
  B_CPU="$(median "$WORK/dnsdist.cpu")"
  C_CPU="$(median "$WORK/split.cpu")"
  D_CPU="$(median "$WORK/filtered.cpu")"
  RSS_END="$(tail -1 "$WORK/rss")"
  RSS_FIRST="$(head -1 "$WORK/rss")"
  RSS_ROUNDS="$(head -n "$ROUNDS" "$WORK/rss" | paste -sd' ')"
  C_RATIO="$(ratio "$C_QPS" "$B_QPS")"
  LOG_BYTES_END="$(stat -c %s "$WORK/velnord/velnord.log" 2>/dev/null || echo 0)"
  VELNORD_QUERIES="$(cat "$WORK/split.completed" "$WORK/filtered.completed" | awk '{ n += $1 } END { print n + 0 }')"
  VELNORD_QUERIES=$((VELNORD_QUERIES + OPEN_COMPLETED))

  echo
  echo "== results (median of $ROUNDS) =="
  [[ $STANDIN == 1 ]] && echo "(velnord figures are from the dnsdist STAND-IN)"
  printf '%-34s %10.0f qps  %6s us CPU/query (responder: about %s qps per core)\n' "(a) fast responder direct" \
    "$A_QPS" "$A_CPU" "$(awk -v c="$A_CPU" 'BEGIN { printf "%.0f", (c > 0 ? 1e6 / c : 0) }')"
  printf '%-34s %10.0f qps  %6s us CPU/query (dnsdist)  ratio to (a) %s\n' "(b) dnsdist forwarder" "$B_QPS" "$B_CPU" "$(ratio "$B_QPS" "$A_QPS")"
  C_SYS="$(median "$WORK/split.sys")" D_SYS="$(median "$WORK/filtered.sys")" B_SYS="$(median "$WORK/dnsdist.sys")"
  C_CPU_RATIO="$(ratio "$C_CPU" "$B_CPU")" D_CPU_RATIO="$(ratio "$D_CPU" "$B_CPU")"
  printf '%-34s %10s us CPU/query of which kernel %s\n' "    dnsdist CPU" "$B_CPU" "$B_SYS"
  printf '%-34s %10.0f qps  ratio to (b) %s (target >= 0.8: %s)\n' "(c) velnord split-DNS, cache off" "$C_QPS" "$C_RATIO" "$(verdict "$C_RATIO" '>=' 0.8)"
  printf '%-34s %10s us CPU/query of which kernel %s; ratio to (b) %s (target <= 1.5: %s)\n' "    velnord CPU, split" "$C_CPU" "$C_SYS" "$C_CPU_RATIO" "$(verdict "$C_CPU_RATIO" '<=' 1.5)"
  printf '%-34s %10.0f qps\n' "(d) velnord filtered, cache off" "$D_QPS"
  printf '%-34s %10s us CPU/query of which kernel %s; ratio to (b) %s (target <= 2: %s)\n' "    velnord CPU, filtered" "$D_CPU" "$D_SYS" "$D_CPU_RATIO" "$(verdict "$D_CPU_RATIO" '<=' 2)"
  P_CPU="$(median "$WORK/filteredpaced.cpu")" P_BCPU="$(median "$WORK/dnsdistpaced.cpu")"
  P_RATIO="$(ratio "$P_CPU" "$P_BCPU")"
  printf '%-34s %10s us CPU/query; dnsdist forwarder at that rate %s; ratio %s (target <= 2: %s)\n' \
    "    filtered at $PACED_QPS qps" "$P_CPU" "$P_BCPU" "$P_RATIO" "$(verdict "$P_RATIO" '<=' 2)"
  printf '%-34s velnord filtered %s, paced %s; dnsdist %s, paced %s\n' "    wake-ups/query" \
    "$(awk '{ print $2 }' "$WORK/filtered.wake" | sed 's/:$//' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')" \
    "$(awk '{ print $2 }' "$WORK/filteredpaced.wake" | sed 's/:$//' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')" \
    "$(awk '{ print $2 }' "$WORK/dnsdist.wake" | sed 's/:$//' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')" \
    "$(awk '{ print $2 }' "$WORK/dnsdistpaced.wake" | sed 's/:$//' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
  printf '%-34s %10.0f qps achieved, %s lost of %s (target 0: %s)\n' "    open loop at $OPEN_QPS qps" "$OPEN_QPS_DONE" "$OPEN_LOST" "$((OPEN_COMPLETED + OPEN_LOST))" "$(verdict "$OPEN_LOST" '==' 0)"
  printf '%-34s %10s kB at the end (target < 20480: %s)\n' "(e) velnord VmRSS" "$RSS_END" "$(verdict "$RSS_END" '<' 20480)"
  printf '%-34s %s kB; growth first->end %s kB\n' "    VmRSS after each round" "$RSS_ROUNDS" "$((RSS_END - RSS_FIRST))"
  G_QPS="$(median "$WORK/splittcp.qps")" G_BQPS="$(median "$WORK/dnsdisttcp.qps")"
  G_CPU="$(median "$WORK/splittcp.cpu")" G_BCPU="$(median "$WORK/dnsdisttcp.cpu")"
  G_RATIO="$(ratio "$G_QPS" "$G_BQPS")"
  printf '%-34s %10.0f qps  %6s us CPU/query\n' "(g) dnsdist forwarder over TCP" "$G_BQPS" "$G_BCPU"
  printf '%-34s %10.0f qps  ratio to dnsdist TCP %s (target >= 0.8: %s); CPU ratio %s\n' "    velnord split-DNS over TCP" \
    "$G_QPS" "$G_RATIO" "$(verdict "$G_RATIO" '>=' 0.8)" "$(ratio "$G_CPU" "$G_BCPU")"
  # 200 idle connections held by one Python process while velnord's VmRSS is read.
  IDLE_BEFORE="$(rss_kb "$VELNORD_PID")"
  /usr/bin/python3 -c '
import socket, sys, time
held = [socket.create_connection(("127.0.0.1", int(sys.argv[1]))) for _ in range(200)]
time.sleep(3)
' "$VELNORD_PORT" &
  IDLE_PID=$!
  sleep 2
  IDLE_WITH="$(rss_kb "$VELNORD_PID")"
  wait "$IDLE_PID" || true
  IDLE_DELTA=$((IDLE_WITH - IDLE_BEFORE))
  printf '%-34s %10s kB more with 200 idle TCP connections (target < 5120: %s)\n' "    velnord VmRSS" "$IDLE_DELTA" \
    "$(verdict "$IDLE_DELTA" '<' 5120)"
  if [[ -s "$WORK/cached.qps" ]]; then
    F_QPS="$(median "$WORK/cached.qps")" F_CPU="$(median "$WORK/cached.cpu")" F_SYS="$(median "$WORK/cached.sys")"
    F_RATIO="$(ratio "$F_QPS" "$B_QPS")" F_RSS="$(tail -1 "$WORK/cached.rss")"
    printf '%-34s %10.0f qps  ratio to (b) %s (target >= 1: %s)\n' "(f) velnord, every name cached" "$F_QPS" "$F_RATIO" "$(verdict "$F_RATIO" '>=' 1)"
    printf '%-34s %10s us CPU/query of which kernel %s; ratio to (b) %s\n' "    velnord CPU, cached" "$F_CPU" "$F_SYS" "$(ratio "$F_CPU" "$B_CPU")"
    printf '%-34s %10s kB with 10,000 answers cached, at the end (target < 25600: %s); %s kB right after filling\n' \
      "    velnord VmRSS, full cache" "$F_RSS" "$(verdict "$F_RSS" '<' 25600)" "$(cat "$WORK/cached.rss_filled")"
  fi
  if has_mode control; then
    echo "    (velnord.log growth not shown: the control rounds also wrote to this log)"
  else
    if [[ -e "$WORK/velnord/velnord.log.1" ]]; then
      echo "    (velnord.log growth not shown: the log was rotated at 10 MiB during the run)"
    else
      awk -v b=$((LOG_BYTES_END - LOG_BYTES_START)) -v n="$VELNORD_QUERIES" \
        'BEGIN { printf "%-34s %10.1f MB for %d queries (%.0f bytes/query)\n", "    velnord.log growth", b / 1048576, n, (n > 0 ? b / n : 0) }'
    fi
  fi

  if [[ "${BENCH_P50:-1}" == 1 ]]; then
    echo
    echo "== one query at a time (dnsperf -q 1, ${SECONDS_PER_RUN} s) =="
    echo "p50 velnord filtered path:   $(p50_latency p50_filtered 127.0.0.1 "$VELNORD_PORT" "$WORK/bench.queries")"
    echo "p50 dnsdist plain forwarder: $(p50_latency p50_forwarder 127.0.0.1 "$FWD_PORT" "$WORK/bench.queries")"
    if [[ -n "${BENCH_DIRECT_P50:-}" ]]; then
      echo "p50 DNSCrypt server direct:  $($BENCH_DIRECT_P50 "$STAMP" "$SECONDS_PER_RUN" 2>&1 | tail -1)"
    fi
  fi
fi

# --- report: zipf ------------------------------------------------------------------

if has_mode zipf; then
  echo
  echo "== answer cache: Zipf names at ${BENCH_ZIPF_QPS:-200} qps open loop, resolver ${ZIPF_DELAY_MS} ms away =="
  printf '%-34s %s\n' "velnord, cache on" "$(zipf_report zipf_on)"
  printf '%-34s %s\n' "velnord, --cache-size 0" "$(zipf_report zipf_off)"
  ZP50="$(sort -g "$WORK/zipf_on.ms" | awk '{ v[NR] = $1 } END { print (NR ? v[int((NR + 1) / 2)] : "n/a") }')"
  printf '%-34s p50 %s ms (target < 0.2: %s); VmRSS %s kB (target < 25600: %s)\n' "" "$ZP50" \
    "$(verdict "$ZP50" '<' 0.2)" "$(cat "$WORK/zipf_on.rss")" "$(verdict "$(cat "$WORK/zipf_on.rss")" '<' 25600)"
  printf '%-34s %s %% (first queries of each name must go upstream; target > 80 %%)\n' \
    "    best possible hit rate" "$(cat "$WORK/zipf.queries.bound")"
fi

# --- report: control channel -------------------------------------------------------

if has_mode control; then
  N_QPS="$(median "$WORK/ctl_none.qps")" N_CPU="$(median "$WORK/ctl_none.cpu")"
  R_QPS="$(median "$WORK/ctl_read.qps")" R_CPU="$(median "$WORK/ctl_read.cpu")"
  S_QPS="$(median "$WORK/ctl_stall.qps")" S_CPU="$(median "$WORK/ctl_stall.cpu")"
  R_RATIO="$(median "$WORK/ctl_read.ratio")" S_RATIO="$(median "$WORK/ctl_stall.ratio")"
  # Growth over the stalled runs: the highest VmRSS seen with or after a stalled subscriber,
  # against VmRSS before the first one.
  RSS_BASE="$(head -1 "$WORK/ctl_stall.rss_before")"
  RSS_PEAK="$(cat "$WORK/ctl_stall.rss_after" "$WORK/ctl_stall.rss_closed" | sort -n | tail -1)"
  RSS_GROWTH=$((RSS_PEAK - RSS_BASE))
  RSS_PAIRS="$(paste -d' ' "$WORK/ctl_stall.rss_before" "$WORK/ctl_stall.rss_after" "$WORK/ctl_stall.rss_closed" |
    awk '{ printf "%s%s->%s->%s", (NR > 1 ? ", " : ""), $1, $2, $3 }')"
  echo
  echo "== control channel: velnord split-DNS path, dnsperf -c 1 -q 100 (median of $ROUNDS) =="
  printf '%-34s %10.0f qps  %6s us CPU/query\n' "no control connection" "$N_QPS" "$N_CPU"
  printf '%-34s %10.0f qps  %6s us CPU/query  ratio %s (target >= 0.9: %s; rounds %s)\n' "subscriber reading everything" \
    "$R_QPS" "$R_CPU" "$R_RATIO" "$(verdict "$R_RATIO" '>=' 0.9)" "$(paste -sd' ' "$WORK/ctl_read.ratio")"
  awk '{ print $1 }' "$WORK/ctl_read.pushes" >"$WORK/ctl_read.delivered"
  awk '{ print $2 }' "$WORK/ctl_read.pushes" >"$WORK/ctl_read.dropped"
  awk '{ print $3 }' "$WORK/ctl_read.pushes" >"$WORK/ctl_read.subcpu"
  PUSHES="$(median "$WORK/ctl_read.delivered")"
  printf '%-34s %10s pushes delivered, %s dropped per query (log lines + events)\n' "" \
    "$PUSHES" "$(median "$WORK/ctl_read.dropped")"
  printf '%-34s %10s us velnord CPU per delivered push; the subscriber itself %s us CPU/query\n' "" \
    "$(awk -v r="$R_CPU" -v n="$N_CPU" -v p="$PUSHES" 'BEGIN { printf "%.1f", (p > 0 ? (r - n) / p : 0) }')" \
    "$(median "$WORK/ctl_read.subcpu")"
  printf '%-34s %10.0f qps  %6s us CPU/query  ratio %s (target >= 0.9: %s; rounds %s)\n' "subscriber reading nothing" \
    "$S_QPS" "$S_CPU" "$S_RATIO" "$(verdict "$S_RATIO" '>=' 0.9)" "$(paste -sd' ' "$WORK/ctl_stall.ratio")"
  printf '%-34s %10s pushes dropped per run (%s)\n' "" "$(median "$WORK/ctl_stall.drops")" "$(paste -sd' ' "$WORK/ctl_stall.drops")"
  printf '%-34s %s kB (before -> after the run -> subscriber gone)\n' "    velnord VmRSS, stalled runs" "$RSS_PAIRS"
  printf '%-34s %10s kB peak growth (bounded, target <= 4096: %s)\n' "" "$RSS_GROWTH" "$(verdict "$RSS_GROWTH" '<=' 4096)"
  echo "control channel, idle service, one connection:"
  "$E2E_WS_CLIENT" rtt "127.0.0.1:$UI_PORT" "${BENCH_RTT_REQUESTS:-5000}" || echo "getStatistic round trips failed"
fi

# --- report: logging ---------------------------------------------------------------

if has_mode logging; then
  DISK_QPS="$(median "$WORK/log_disk.qps")" DISK_CPU="$(median "$WORK/log_disk.cpu")"
  NULL_QPS="$(median "$WORK/log_null.qps")" NULL_CPU="$(median "$WORK/log_null.cpu")"
  L_RATIO="$(median "$WORK/log_disk.ratio")"
  L_COST="$(awk -v r="$L_RATIO" 'BEGIN { printf "%.1f", (1 - r) * 100 }')"
  LOGDISK_BYTES=$(($(stat -c %s "$WORK/velnord-disk/velnord.log") - LOGDISK_BYTES_START))
  LOGDISK_QUERIES="$(awk '{ n += $1 } END { print n + 0 }' "$WORK/log_disk.completed")"
  echo
  echo "== logging: velnord split-DNS path, two more instances, stdout on /dev/null (median of $ROUNDS) =="
  printf '%-34s %10.0f qps  %6s us CPU/query\n' "velnord.log in memory (tmpfs)" "$NULL_QPS" "$NULL_CPU"
  printf '%-34s %10.0f qps  %6s us CPU/query  ratio %s (rounds %s)\n' "velnord.log on disk ($(df --output=fstype "$WORK" | tail -1))" \
    "$DISK_QPS" "$DISK_CPU" "$L_RATIO" "$(paste -sd' ' "$WORK/log_disk.ratio")"
  printf '%-34s %9s %%  (target < 15 %%: %s); CPU %+.2f us/query\n' "    qps cost of the log file" "$L_COST" \
    "$(verdict "$L_COST" '<' 15)" "$(awk -v a="$DISK_CPU" -v b="$NULL_CPU" 'BEGIN { print a - b }')"
  if [[ -e "$WORK/velnord-disk/velnord.log.1" ]]; then
    echo "    (velnord.log growth not shown: the log was rotated at 10 MiB during the run)"
  else
    awk -v b="$LOGDISK_BYTES" -v n="$LOGDISK_QUERIES" \
      'BEGIN { printf "%-34s %10.1f MB for %d queries (%.0f bytes/query)\n", "    velnord.log growth", b / 1048576, n, (n > 0 ? b / n : 0) }'
  fi
fi

# --- start-up ----------------------------------------------------------------------

# startup_in_script RUNS: starts velnord RUNS times and polls its standard output (bounded)
# for "Listening for DNS queries"; writes "<ms> <idle RSS kB>" lines to $WORK/startup.runs.
startup_in_script() {
  local dir="$WORK/velnord-startup" run t0 t1 pid
  for run in $(seq 1 "$1"); do
    rm -rf "$dir"
    mkdir -p "$dir"
    cp "$VELNORD" "$dir/velnord"
    echo '{"is_enabled":false}' >"$dir/config.ini"
    t0="$(date +%s%N)" t1=0
    "$dir/velnord" run --listen-address 127.0.0.1:5356 --ui-listen-address 127.0.0.1:5383 >"$dir/stdout" 2>&1 &
    pid=$!
    for _ in $(seq 1 5000); do
      if grep -q "Listening for DNS queries" "$dir/stdout"; then
        t1="$(date +%s%N)"
        break
      fi
      (($(date +%s%N) - t0 < 10000000000)) || break
      sleep 0.001
    done
    sleep 1
    echo "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", (b > 0 ? (b - a) / 1e6 : 99999) }') $(rss_kb "$pid")" >>"$WORK/startup.runs"
    kill -TERM "$pid"
    wait "$pid" 2>/dev/null || true
  done
}

if has_mode startup; then
  STARTUP_RUNS="${BENCH_STARTUP_RUNS:-10}"
  echo
  echo "== start-up: $STARTUP_RUNS runs =="
  if [[ -x "$STARTUP_BENCH" ]]; then
    "$STARTUP_BENCH" "$VELNORD" "$STARTUP_RUNS" | tee "$WORK/startup.out" || true
    field() { awk -v k="$1" -v f="$2" 'index($0, k) { for (i = 1; i < NF; i++) if ($i == f) print $(i + 1) }' "$WORK/startup.out"; }
    LISTEN_MED="$(field 'Listening for DNS queries' median)" LISTEN_MAX="$(field 'Listening for DNS queries' max)"
    IDLE_RSS_KB="$(awk -v m="$(field 'idle RSS' median)" 'BEGIN { printf "%.0f", m * 1024 }')"
  else
    echo "(velnor_host_startup_bench not found at $STARTUP_BENCH: polling velnord's standard output)"
    startup_in_script "$STARTUP_RUNS"
    awk '{ print $1 }' "$WORK/startup.runs" >"$WORK/startup.ms"
    awk '{ print $2 }' "$WORK/startup.runs" >"$WORK/startup.rss"
    LISTEN_MED="$(median "$WORK/startup.ms")" LISTEN_MAX="$(sort -g "$WORK/startup.ms" | tail -1)"
    IDLE_RSS_KB="$(median "$WORK/startup.rss")"
    echo "runs (ms, idle kB): $(paste -sd' ' "$WORK/startup.ms") / $(paste -sd' ' "$WORK/startup.rss")"
  fi
  # A figure that could not be measured counts as missed.
  [[ "$LISTEN_MED" =~ ^[0-9.]+$ ]] || LISTEN_MED=n/a
  [[ "$LISTEN_MAX" =~ ^[0-9.]+$ ]] || LISTEN_MAX=n/a
  [[ "$IDLE_RSS_KB" =~ ^[0-9]+$ && "$IDLE_RSS_KB" != 0 ]] || IDLE_RSS_KB=n/a
  printf '%-34s %10s ms median (target < 50: %s), max %s ms (%s)\n' "\"Listening for DNS queries\"" "$LISTEN_MED" \
    "$(verdict "$LISTEN_MED" '<' 50)" "$LISTEN_MAX" "$(verdict "$LISTEN_MAX" '<' 50)"
  printf '%-34s %10s kB median after 1 s idle (target < 10240: %s)\n' "idle VmRSS" "$IDLE_RSS_KB" "$(verdict "$IDLE_RSS_KB" '<' 10240)"
fi
