# shellcheck shell=bash
# Shell functions shared by the benchmarks under bench/ (sourced; each script defines `die` and
# sets ROOT to the repository).

# enter_private_namespaces NAME SCRIPT ARGS...: as root, runs SCRIPT again in private network and
# mount namespaces (loopback up), so that peers may own port 53 and mounts stay private; returns
# when already there.
enter_private_namespaces() {
  local name="$1"
  shift
  if [[ "${BENCH_IN_NETNS:-}" != 1 ]]; then
    if [[ $EUID -ne 0 ]]; then
      echo "$name: needs root for unshare --net" >&2
      exit 1
    fi
    exec unshare --net --mount --propagation private -- env BENCH_IN_NETNS=1 bash "$@"
  fi
  ip link set lo up
}

# stop_pids PID...: asks each process to end, waits up to 3 s for each, then kills what is left.
stop_pids() {
  local pid
  for pid in "$@"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "$@"; do
    for _ in $(seq 1 30); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
}

# remove_work: removes the work folder $WORK, or with BENCH_KEEP=1 says where it is.
remove_work() {
  if [[ "${BENCH_KEEP:-}" == 1 ]]; then
    echo "work folder kept: $WORK"
  else
    rm -rf "$WORK"
  fi
}

# start_forwarder PORT BACKEND PROBE_NAME: dnsdist as a plain UDP forwarder without cache on
# 127.0.0.1:PORT to BACKEND (address:port); sets FWD_PID (added to PIDS) once it answers.
start_forwarder() {
  cat >"$WORK/forwarder.conf" <<EOF
setSecurityPollSuffix("")
setLocal("127.0.0.1:$1")
newServer({address="$2"}):setUp()
EOF
  dnsdist --supervised --disable-syslog -C "$WORK/forwarder.conf" >"$WORK/forwarder.log" 2>&1 &
  FWD_PID=$!
  PIDS+=("$FWD_PID")
  wait_answer 127.0.0.1 "$1" "$3" "$FWD_PID" || die "dnsdist forwarder does not answer"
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
  die "velnor_fastresponder not found (set FASTRESPONDER, or build it: cmake -S tools/fastresponder -B build-tools/fr -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build-tools/fr)"
}

# wait_answer HOST PORT NAME [PID]: polls with single queries for at most 10 s; gives up
# early when PID has exited.
wait_answer() {
  local deadline=$((SECONDS + 10))
  for _ in $(seq 1 100); do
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

cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; } # utime + stime, clock ticks
sys_ticks() { awk '{ sub(/^.*\) /, ""); print $13 }' "/proc/$1/stat"; }        # stime: time in the kernel
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

verdict() { # verdict VALUE OP LIMIT -> "ok" / "MISSED" (also for a value that is not a number)
  [[ "$1" =~ ^-?[0-9.]+$ ]] || { echo MISSED; return; }
  awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN {
    ok = (op == ">=") ? v >= l : (op == "<=") ? v <= l : (op == "<") ? v < l : v == l
    print (ok ? "ok" : "MISSED") }'
}
