#!/usr/bin/env bash
# DNS proxy benchmark: velnord against a plain forwarder, side by side in one run.
#
#   bench/dns_proxy_bench.sh            # 3 interleaved rounds of 10 s per path
#   BENCH_SECONDS=2 BENCH_ROUNDS=1 bench/dns_proxy_bench.sh   # smoke run
#
# Paths, each measured with dnsperf closed loop (-c 1 -q 100), median of the rounds:
#   (a) fast      dnsperf -> velnor_fastresponder
#   (b) dnsdist   dnsperf -> dnsdist (plain UDP forwarder, no cache) -> responder
#   (c) split     dnsperf -> velnord -> responder on 127.0.0.2:53 (split-DNS rule)
#   (d) filtered  dnsperf -> velnord -> dnsdist DNSCrypt (devresolver) -> responder
#                 plus an open-loop run at BENCH_OPEN_QPS and the one-at-a-time p50
#   (e) velnord VmRSS after every round
# CPU cost per query comes from utime+stime in /proc/<pid>/stat before and after a run.
#
# Runs as root inside a private network namespace (re-executes itself under
# `unshare --net`), so the split-DNS server can own port 53 without touching the host.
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
set -euo pipefail

if [[ "${BENCH_IN_NETNS:-}" != 1 ]]; then
  if [[ $EUID -ne 0 ]]; then
    echo "dns_proxy_bench: needs root for unshare --net" >&2
    exit 1
  fi
  exec unshare --net -- env BENCH_IN_NETNS=1 bash "$0" "$@"
fi
ip link set lo up

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_PER_RUN="${BENCH_SECONDS:-10}"
ROUNDS="${BENCH_ROUNDS:-3}"
OPEN_QPS="${BENCH_OPEN_QPS:-2000}"
VELNORD="${VELNORD:-$ROOT/build-release/service/velnord}"
DEVRESOLVER="$ROOT/tools/devresolver/devresolver"
CLK_TCK="$(getconf CLK_TCK)"

# Fixed ports: the namespace is ours alone.
FR_ADDR=127.0.0.1
FR_PORT=5300
SPLIT_ADDR=127.0.0.2
FWD_PORT=5301
VELNORD_PORT=5353
UI_PORT=5380

WORK="$(mktemp -d /tmp/velnor-bench.XXXXXX)"
PIDS=()

cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${PIDS[@]}"; do
    for _ in $(seq 1 30); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
  if [[ "${BENCH_KEEP:-}" == 1 ]]; then
    echo "work folder kept: $WORK"
  else
    rm -rf "$WORK"
  fi
}
trap cleanup EXIT

die() {
  echo "dns_proxy_bench: $*" >&2
  exit 1
}

find_fastresponder() {
  local c
  for c in "${FASTRESPONDER:-}" "$ROOT/build-release/tools/fastresponder/velnor_fastresponder" \
    "$ROOT/build/tools/fastresponder/velnor_fastresponder" "$ROOT/build-tools/fr/velnor_fastresponder"; do
    if [[ -n "$c" && -x "$c" ]]; then
      echo "$c"
      return
    fi
  done
  die "velnor_fastresponder not found; build it: cmake -S tools/fastresponder -B build-tools/fr -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build-tools/fr"
}

# wait_answer HOST PORT NAME [PID]: polls with single queries for at most 10 s; gives up
# early when PID has exited.
wait_answer() {
  local deadline=$((SECONDS + 10)) i
  for i in $(seq 1 100); do
    if dig +short +tries=1 +time=1 -p "$2" "@$1" "$3" A 2>/dev/null | grep -q '^[0-9]'; then
      return 0
    fi
    if [[ -n "${4:-}" ]] && ! kill -0 "$4" 2>/dev/null; then
      return 1
    fi
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
  return 1
}

cpu_ticks() { # utime + stime of a process, in clock ticks
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}

rss_kb() {
  awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"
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
  local before=0 after=0
  [[ "$pid" != - ]] && before="$(cpu_ticks "$pid")"
  run_dnsperf "$label" "$@"
  [[ "$pid" != - ]] && after="$(cpu_ticks "$pid")"
  echo "$QPS" >>"$WORK/$label.qps"
  awk -v t=$((after - before)) -v hz="$CLK_TCK" -v n="$COMPLETED" \
    'BEGIN { printf "%.2f\n", (n > 0 ? t / hz * 1e6 / n : 0) }' >>"$WORK/$label.cpu"
  echo "$LOST" >>"$WORK/$label.lost"
  echo "$COMPLETED" >>"$WORK/$label.completed"
  printf '  %-10s %10.0f qps' "$label" "$QPS"
  [[ "$pid" != - ]] && printf '  %6s us CPU/query' "$(tail -1 "$WORK/$label.cpu")"
  printf '  lost %s\n' "$LOST"
}

median() { # median of the numbers in a file
  sort -g "$1" | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

verdict() { # verdict VALUE OP LIMIT -> "ok" / "MISSED"
  awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN {
    ok = (op == ">=") ? v >= l : (op == "<=") ? v <= l : (op == "<") ? v < l : v == l
    print (ok ? "ok" : "MISSED") }'
}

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

cat >"$WORK/forwarder.conf" <<EOF
setSecurityPollSuffix("")
setLocal("127.0.0.1:$FWD_PORT")
newServer({address="$FR_ADDR:$FR_PORT"}):setUp()
EOF
dnsdist --supervised --disable-syslog -C "$WORK/forwarder.conf" >"$WORK/forwarder.log" 2>&1 &
FWD_PID=$!
PIDS+=("$FWD_PID")
wait_answer 127.0.0.1 "$FWD_PORT" probe.bench.test "$FWD_PID" || die "dnsdist forwarder does not answer"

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
else
  cp "$VELNORD" "$WORK/velnord/velnord"
  cat >"$WORK/velnord/config.ini" <<EOF
{"instance_id":"8d7f1c1e-5c2a-4b1e-9a53-0d1f6e2b7a10","is_enabled":false,"filters":{"basic":true,"family":false,"media":false},"extra_dns_servers_configuration":[{"domain":"*.split.test","dns_servers":["$SPLIT_ADDR"]}],"regions_configuration":null,"doh_server_url":"","dns_crypt_stamp":"$STAMP"}
EOF
  "$WORK/velnord/velnord" run --listen-address "127.0.0.1:$VELNORD_PORT" \
    --ui-listen-address "127.0.0.1:$UI_PORT" --default-dns-crypt-stamp "$STAMP" \
    >/dev/null 2>"$WORK/velnord/stderr.log" &
  VELNORD_PID=$!
fi
PIDS+=("$VELNORD_PID")
velnord_tail() { tail -n 20 "$WORK/velnord/velnord.log" "$WORK/velnord/stderr.log" 2>/dev/null || true; }
wait_answer 127.0.0.1 "$VELNORD_PORT" probe.split.test "$VELNORD_PID" ||
  die "velnord does not answer on the split path:"$'\n'"$(velnord_tail)"
wait_answer 127.0.0.1 "$VELNORD_PORT" probe.bench.test "$VELNORD_PID" ||
  die "velnord does not answer on the filtered path:"$'\n'"$(velnord_tail)"
LOG_BYTES_START="$(stat -c %s "$WORK/velnord/velnord.log" 2>/dev/null || echo 0)"

for i in $(seq 1 10000); do echo "q$i.bench.test A"; done >"$WORK/bench.queries"
for i in $(seq 1 10000); do echo "q$i.split.test A"; done >"$WORK/split.queries"

# --- runs --------------------------------------------------------------------------

echo "DNS proxy benchmark: $ROUNDS round(s) of ${SECONDS_PER_RUN} s per path, dnsperf -c 1 -q 100"
[[ $STANDIN == 1 ]] && echo "NOTE: velnord not found at $VELNORD: dnsdist stand-in in its place"
echo "fast responder: $FR_BIN; devresolver DNSCrypt port $DNSCRYPT_PORT"

for round in $(seq 1 "$ROUNDS"); do
  echo "round $round"
  measure fast "$FR_PID" "$FR_ADDR" "$FR_PORT" "$WORK/bench.queries"
  measure dnsdist "$FWD_PID" 127.0.0.1 "$FWD_PORT" "$WORK/bench.queries"
  measure split "$VELNORD_PID" 127.0.0.1 "$VELNORD_PORT" "$WORK/split.queries"
  measure filtered "$VELNORD_PID" 127.0.0.1 "$VELNORD_PORT" "$WORK/bench.queries"
  rss_kb "$VELNORD_PID" >>"$WORK/rss"
  echo "  velnord VmRSS $(tail -1 "$WORK/rss") kB"
done

echo "open loop: filtered path at $OPEN_QPS qps"
run_dnsperf open 127.0.0.1 "$VELNORD_PORT" "$WORK/bench.queries" -Q "$OPEN_QPS" -q 1000
OPEN_QPS_DONE="$QPS" OPEN_LOST="$LOST" OPEN_COMPLETED="$COMPLETED"
rss_kb "$VELNORD_PID" >>"$WORK/rss"

# --- report ------------------------------------------------------------------------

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
printf '%-34s %10.0f qps  ratio to (b) %s (target >= 0.6: %s)\n' "(c) velnord split-DNS" "$C_QPS" "$C_RATIO" "$(verdict "$C_RATIO" '>=' 0.6)"
printf '%-34s %10s us CPU/query (target <= 12: %s)\n' "    velnord CPU, split" "$C_CPU" "$(verdict "$C_CPU" '<=' 12)"
printf '%-34s %10.0f qps\n' "(d) velnord filtered (DNSCrypt)" "$D_QPS"
printf '%-34s %10s us CPU/query (target <= 30: %s)\n' "    velnord CPU, filtered" "$D_CPU" "$(verdict "$D_CPU" '<=' 30)"
printf '%-34s %10.0f qps achieved, %s lost of %s (target 0: %s)\n' "    open loop at $OPEN_QPS qps" "$OPEN_QPS_DONE" "$OPEN_LOST" "$((OPEN_COMPLETED + OPEN_LOST))" "$(verdict "$OPEN_LOST" '==' 0)"
printf '%-34s %10s kB at the end (target < 20480: %s)\n' "(e) velnord VmRSS" "$RSS_END" "$(verdict "$RSS_END" '<' 20480)"
printf '%-34s %s kB; growth first->end %s kB\n' "    VmRSS after each round" "$RSS_ROUNDS" "$((RSS_END - RSS_FIRST))"
awk -v b=$((LOG_BYTES_END - LOG_BYTES_START)) -v n="$VELNORD_QUERIES" \
  'BEGIN { printf "%-34s %10.1f MB for %d queries (%.0f bytes/query)\n", "    velnord.log growth", b / 1048576, n, (n > 0 ? b / n : 0) }'

if [[ "${BENCH_P50:-1}" == 1 ]]; then
  echo
  echo "== one query at a time (dnsperf -q 1, ${SECONDS_PER_RUN} s) =="
  echo "p50 velnord filtered path:   $(p50_latency p50_filtered 127.0.0.1 "$VELNORD_PORT" "$WORK/bench.queries")"
  echo "p50 dnsdist plain forwarder: $(p50_latency p50_forwarder 127.0.0.1 "$FWD_PORT" "$WORK/bench.queries")"
  if [[ -n "${BENCH_DIRECT_P50:-}" ]]; then
    echo "p50 DNSCrypt server direct:  $($BENCH_DIRECT_P50 "$STAMP" "$SECONDS_PER_RUN" 2>&1 | tail -1)"
  fi
fi
