#!/usr/bin/env bash
# TCP attack benchmark: velnord's UDP answers and memory while its TCP listener is attacked.
#
#   bench/tcp_attack_bench.sh                    # every phase, 10 s each, ~2 min
#   BENCH_SECONDS=3 bench/tcp_attack_bench.sh    # smoke run, ~1 min
#   BENCH_PHASES="baseline slowloris" bench/tcp_attack_bench.sh
#
# Phases, one after the other, each BENCH_SECONDS long, against one velnord (split-DNS road,
# cache off). In every phase an open-loop UDP load (dnsperf -Q BENCH_UDP_QPS -v) measures each
# query's latency while the attack runs, and a well-behaved TCP client (one query on a new
# connection every 100 ms) shows whether real TCP clients still get answers:
#   baseline   no attack
#   slowloris  200 connections, each sending one byte of a query frame a second; a connection
#              velnord closes is opened again, so the trickle lasts the whole phase
#   churn      connect/close as fast as one client goes, in passes of 10,000 attempts
#   bigframes  200 connections sending 65,535-byte frames (random bytes, or a query header
#              and random bytes): all but the last byte, the last byte a second later, again
#   noread     2 connections pipelining valid queries (answers of 234 bytes) at 5,000 qps
#              in all and never reading a reply (4 KiB receive buffer)
#   all        the four attacks at once
# velnord's VmRSS before, peak during (sampled every 100 ms) and 2 s after each phase, its CPU,
# open descriptors, established TCP connections and the answers its sockets hold in the kernel
# for peers that do not read (`ss` Send-Q, every 500 ms). dnsdist (a plain forwarder to the
# same server) runs the phases of BENCH_DNSDIST_PHASES in the same run for comparison.
# Targets: UDP p99 < 5 ms and nothing lost under every attack; velnord's peak VmRSS growth
# < 10 MB and, 2 s after the attack, within 4 MB of where it was before (the allocator keeps
# some freed pages: a leak shows as a peak that grows phase after phase, which
# BENCH_PHASES="bigframes bigframes bigframes" checks).
#
# Runs as root inside private network and mount namespaces (re-executes itself under
# `unshare --net --mount`), so the split-DNS server can own port 53; only loopback is used.
#
# Environment:
#   VELNORD               velnord binary (default build-release/service/velnord); a copy is
#                         made at start, so a rebuild during the run does not disturb it
#   FASTRESPONDER         velnor_fastresponder (default: first of build-release/tools/
#                         fastresponder, build/tools/fastresponder, build-tools/fr)
#   BENCH_SECONDS         length of one phase (10)
#   BENCH_UDP_QPS         rate of the UDP load (2000)
#   BENCH_PHASES          phases against velnord (default: all six, in the order above)
#   BENCH_DNSDIST_PHASES  phases against dnsdist (default "baseline slowloris bigframes"; ""
#                         for none)
#   BENCH_NOREAD_QPS      query rate of the noread attack, all connections (5000; 0: as fast
#                         as velnord takes them)
#   BENCH_NOREAD_CONNS    connections of the noread attack (2)
#   BENCH_ATTACK_NICE     nice level of the attackers and the sampler (19): they share the
#                         machine's cores with velnord, so at 19 they only take the CPU velnord
#                         and dnsperf leave and the figures show velnord's own response to the
#                         attack; 0 lets them compete as equals
#   BENCH_KEEP            1 keeps the work folder (dnsperf outputs, attacker figures, logs)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
enter_private_namespaces tcp_attack_bench "$0" "$@"
TOOL=(/usr/bin/python3 "$ROOT/bench/tcp_attack.py") # the system Python, which has dnspython
SECONDS_PER_RUN="${BENCH_SECONDS:-10}"
UDP_QPS="${BENCH_UDP_QPS:-2000}"
PHASES="${BENCH_PHASES:-baseline slowloris churn bigframes noread all}"
DNSDIST_PHASES="${BENCH_DNSDIST_PHASES-baseline slowloris bigframes}"
NOREAD_QPS="${BENCH_NOREAD_QPS:-5000}"
NOREAD_CONNS="${BENCH_NOREAD_CONNS:-2}"
ATTACK_NICE="${BENCH_ATTACK_NICE:-19}"
VELNORD="${VELNORD:-$ROOT/build-release/service/velnord}"
CLK_TCK="$(getconf CLK_TCK)"
WARMUP=1 # seconds the attack runs before the UDP load starts
SETTLE=2 # seconds after the attack before VmRSS is read again

for p in $PHASES $DNSDIST_PHASES; do
  case "$p" in baseline | slowloris | churn | bigframes | noread | all) ;; *)
    echo "tcp_attack_bench: unknown phase '$p' (baseline slowloris churn bigframes noread all)" >&2
    exit 2
    ;;
  esac
done

# Fixed addresses: the namespace is ours alone.
SPLIT_ADDR=127.0.0.2
VELNORD_PORT=5353
UI_PORT=5380
FWD_PORT=5301

WORK="$(mktemp -d /tmp/velnor-tcp-attack.XXXXXX)"
PIDS=()

cleanup() {
  stop_pids "${PIDS[@]}"
  remove_work
}
trap cleanup EXIT

die() {
  echo "tcp_attack_bench: $*" >&2
  exit 1
}

[[ -x "$VELNORD" ]] || die "velnord not found at $VELNORD (cmake --build --preset release --target velnord, or set VELNORD)"
mkdir -p "$WORK/velnord"
cp "$VELNORD" "$WORK/velnord/velnord"

fd_count() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 | wc -l; }
field() { tr ' ' '\n' <"$1" | awk -F= -v k="$2" '$1 == k { print $2 }'; } # field FILE KEY of a key=value line

# --- peers -------------------------------------------------------------------------

FR_BIN="$(find_fastresponder)"
"$FR_BIN" "$SPLIT_ADDR:53" 2>"$WORK/fastresponder.log" &
FR_PID=$!
PIDS+=("$FR_PID")
wait_answer "$SPLIT_ADDR" 53 probe.split.test "$FR_PID" || die "split responder does not answer"

start_forwarder "$FWD_PORT" "$SPLIT_ADDR:53" probe.split.test

# velnord: the split rule sends *.split.test to the responder; the filtered road (its default
# DNSCrypt server is out of reach in this namespace) is not used. Cache off: every query takes
# the road.
cat >"$WORK/velnord/config.ini" <<EOF
{"instance_id":"8d7f1c1e-5c2a-4b1e-9a53-0d1f6e2b7a10","is_enabled":false,"filters":{"basic":true,"family":false,"media":false},"extra_dns_servers_configuration":[{"domain":"*.split.test","dns_servers":["$SPLIT_ADDR"]}],"regions_configuration":null,"doh_server_url":"","dns_crypt_stamp":""}
EOF
VELNOR_CACHE_SIZE=0 "$WORK/velnord/velnord" run --listen-address "127.0.0.1:$VELNORD_PORT" \
  --ui-listen-address "127.0.0.1:$UI_PORT" >/dev/null 2>"$WORK/velnord/stderr.log" &
VELNORD_PID=$!
PIDS+=("$VELNORD_PID")
wait_answer 127.0.0.1 "$VELNORD_PORT" probe.split.test "$VELNORD_PID" ||
  die "velnord does not answer on the split path:"$'\n'"$(tail -n 20 "$WORK/velnord/velnord.log" "$WORK/velnord/stderr.log" 2>/dev/null)"
dig +tcp +short +tries=1 +time=2 -p "$VELNORD_PORT" @127.0.0.1 probe.split.test A | grep -q '^[0-9]' ||
  die "velnord does not answer over TCP"

for i in $(seq 1 10000); do echo "q$i.split.test A"; done >"$WORK/udp.queries"

# --- phases ------------------------------------------------------------------------

# start_attack PHASE PORT SECONDS: starts the attackers of PHASE in the background, each
# writing its figures to $WORK/<target>.<phase>.<attacker>.
start_attack() {
  local phase="$1" port="$2" secs="$3" a
  local attackers=()
  case "$phase" in
  baseline) ;;
  all) attackers=(slowloris churn bigframes noread) ;;
  *) attackers=("$phase") ;;
  esac
  for a in "${attackers[@]}"; do
    local extra=()
    [[ "$a" == noread ]] && extra=(--qps "$NOREAD_QPS" --conns "$NOREAD_CONNS")
    nice -n "$ATTACK_NICE" "${TOOL[@]}" "$a" 127.0.0.1 "$port" "$secs" "${extra[@]}" >"$WORK/$TARGET.$phase.$a" 2>&1 &
    ATTACK_PIDS+=("$!")
  done
}

# run_phase TARGET PID PORT PHASE: one phase; appends one line of figures to $WORK/results.
run_phase() {
  TARGET="$1"
  local pid="$2" port="$3" phase="$4" tag="$1.$4"
  local rss_before fds_before cpu0 sys0 cpu1 sys1 p
  ATTACK_PIDS=()
  echo "  $TARGET: $phase"
  rss_before="$(rss_kb "$pid")" fds_before="$(fd_count "$pid")"
  nice -n "$ATTACK_NICE" "${TOOL[@]}" sample "$pid" "$(awk -v s="$SECONDS_PER_RUN" -v w="$WARMUP" 'BEGIN { print s + w + 0.5 }')" --port "$port" >"$WORK/$tag.sample" 2>&1 &
  local sampler=$!
  start_attack "$phase" "$port" $((SECONDS_PER_RUN + WARMUP))
  sleep "$WARMUP"
  "${TOOL[@]}" probe 127.0.0.1 "$port" "$SECONDS_PER_RUN" >"$WORK/$tag.probe" 2>&1 &
  local prober=$!
  cpu0="$(cpu_ticks "$pid")" sys0="$(sys_ticks "$pid")"
  dnsperf -s 127.0.0.1 -p "$port" -d "$WORK/udp.queries" -Q "$UDP_QPS" -c 1 -q 1000 -t 1 \
    -l "$SECONDS_PER_RUN" -v >"$WORK/$tag.udp" 2>&1 || true
  cpu1="$(cpu_ticks "$pid")" sys1="$(sys_ticks "$pid")"
  for p in "${ATTACK_PIDS[@]}" "$prober" "$sampler"; do
    wait "$p" || true
  done
  sleep "$SETTLE"
  local rss_after fds_after
  rss_after="$(rss_kb "$pid")" fds_after="$(fd_count "$pid")"
  # Latency of every answered query (ms): p50, p99, max; lost from dnsperf's statistics.
  local lat
  lat="$(awk '/^> [A-Z]+ .* [0-9.]+$/ && $2 != "T" { print $NF * 1000 }' "$WORK/$tag.udp" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "0 n/a n/a n/a"; else printf "%d %.2f %.2f %.2f\n", NR, v[int((NR + 1) / 2)], v[int(NR * 0.99 + 0.999)], v[NR] }')"
  local lost sent
  lost="$(awk '/Queries lost:/ { print $3 }' "$WORK/$tag.udp")"
  sent="$(awk '/Queries sent:/ { print $3 }' "$WORK/$tag.udp")"
  local cpu
  cpu="$(awk -v t=$((cpu1 - cpu0)) -v k=$((sys1 - sys0)) -v hz="$CLK_TCK" -v s="$SECONDS_PER_RUN" \
    'BEGIN { printf "%.0f %.0f", t / hz / s * 100, k / hz / s * 100 }')"
  local rss_peak fds_peak
  rss_peak="$(field "$WORK/$tag.sample" rss_peak)" fds_peak="$(field "$WORK/$tag.sample" fds_peak)"
  ((rss_peak > rss_before)) || rss_peak="$rss_before"
  local answered failed
  answered="$(field "$WORK/$tag.probe" answered)" failed="$(field "$WORK/$tag.probe" failed)"
  echo "$TARGET $phase ${sent:-0} $lat ${lost:-n/a} $rss_before ${rss_peak:-0} $rss_after $cpu $fds_before ${fds_peak:-0} $fds_after" \
    "${answered:-0} ${failed:-0} $(field "$WORK/$tag.probe" p50_ms) $(field "$WORK/$tag.sample" conns_peak)" \
    "$(field "$WORK/$tag.sample" sendq_peak_kb)" >>"$WORK/results"
}

echo "velnord: $VELNORD (copy), pid $VELNORD_PID; dnsdist forwarder pid $FWD_PID; responder $SPLIT_ADDR:53"
echo "phases of $SECONDS_PER_RUN s, UDP load $UDP_QPS qps open loop, attackers at nice $ATTACK_NICE"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
for phase in $PHASES; do
  run_phase velnord "$VELNORD_PID" "$VELNORD_PORT" "$phase"
done
for phase in $DNSDIST_PHASES; do
  run_phase dnsdist "$FWD_PID" "$FWD_PORT" "$phase"
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
kill -0 "$VELNORD_PID" 2>/dev/null || die "velnord exited during the run:"$'\n'"$(tail -n 20 "$WORK/velnord/stderr.log")"

# --- report ------------------------------------------------------------------------

echo
echo "== UDP at $UDP_QPS qps open loop (dnsperf -Q, time-out 1 s) during each ${SECONDS_PER_RUN}-s phase =="
printf '%-8s %-10s %6s %8s %6s %8s %8s %8s  %-8s %-8s\n' target phase sent answered lost "p50 ms" "p99 ms" "max ms" "p99<5" "lost=0"
while read -r tgt phase sent n p50 p99 max lost _; do
  printf '%-8s %-10s %6s %8s %6s %8s %8s %8s  %-8s %-8s\n' "$tgt" "$phase" "$sent" "$n" "$lost" "$p50" "$p99" "$max" \
    "$(verdict "$p99" '<' 5)" "$(verdict "$lost" '==' 0)"
done <"$WORK/results"

echo
echo "== velnord's memory (VmRSS kB: before, peak sampled every 100 ms, ${SETTLE} s after) and CPU during the UDP load =="
printf '%-8s %-10s %8s %8s %8s %7s %-6s %7s %-6s %6s %7s\n' target phase before peak after growth "<10MB" after± "<4MB" "CPU %" "kernel"
while read -r tgt phase _ _ _ _ _ _ rb rp ra cpu kern _; do
  growth=$((rp - rb)) back=$((ra - rb))
  printf '%-8s %-10s %8s %8s %8s %7s %-6s %7s %-6s %6s %7s\n' "$tgt" "$phase" "$rb" "$rp" "$ra" \
    "$growth" "$(verdict "$growth" '<' 10240)" "$back" "$(verdict "$back" '<' 4096)" "$cpu" "$kern"
done <"$WORK/results"

echo
echo "== connections: descriptors (before/peak/after), established TCP peak, kernel send queue peak, TCP probe (new connection, 1 query, every 100 ms) =="
printf '%-8s %-10s %15s %9s %13s %10s %10s\n' target phase "fds b/peak/a" "TCP peak" "send-Q kB" "probe ok" "p50 ms"
while read -r tgt phase _ _ _ _ _ _ _ _ _ _ _ fb fp fa pok pfail pp50 cpeak sendq; do
  printf '%-8s %-10s %15s %9s %13s %10s %10s\n' "$tgt" "$phase" "$fb/$fp/$fa" "$cpeak" "$sendq" \
    "$pok/$((pok + pfail))" "$pp50"
done <"$WORK/results"

echo
echo "== attackers (connects: made; closed_by_server: closed by the target; held_at_end: still open at the end) =="
for f in "$WORK"/velnord.*.* "$WORK"/dnsdist.*.*; do
  [[ -e "$f" ]] || continue
  case "$f" in *.udp | *.sample | *.probe) continue ;; esac
  printf '%-30s %s\n' "$(basename "$f")" "$(tail -1 "$f")"
done
