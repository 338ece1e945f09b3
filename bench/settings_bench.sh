#!/usr/bin/env bash
# Reply latency of the setting commands ("set…") with protection on, against the real velnord.
#
#   sudo bench/settings_bench.sh                                  # VELNORD, 100 rounds
#   sudo VELNORD_BEFORE=/path/to/other/velnord bench/settings_bench.sh   # two builds, one run
#
# velnord runs from a copy in a work folder (config.ini, the control tokens and velnord.log beside
# it) with protection on: the resolv.conf backend switches the namespace's own /etc/resolv.conf
# (a copy of the host's, bound over it), and the DNS listener owns 127.0.0.1:53 of the private
# network namespace. Once the switch shows in that file, velnor_e2e_ws_client sends every setting
# command ROUNDS times on one connection, each with the value velnord holds already (nothing
# changes, nothing is switched), and prints p50/p99/max per command and over all of them; the
# target is a p50 under 5 ms over all of them. With VELNORD_BEFORE the same run is made first with
# that binary (e.g. a build of an earlier commit) and both are printed.
#
# Runs as root inside private network and mount namespaces (re-executes itself under
# `unshare --net --mount`): nothing reaches the host's network, DNS or /etc/resolv.conf.
#
# Environment:
#   VELNORD          velnord binary (default build-release/service/velnord, else build/service/velnord)
#   VELNORD_BEFORE   a second velnord binary measured first (optional)
#   E2E_WS_CLIENT    velnor_e2e_ws_client (default: bench/ beside VELNORD's build folder)
#   BENCH_ROUNDS     rounds of all the setting commands (100)
#   BENCH_TMPFS      1 to run velnord from a private tmpfs: config.ini is then saved without a disk
#                    (its fsync costs nothing), which shows the service's own share of the latency
#   BENCH_KEEP       1 to keep the work folder
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/lib.sh
source "$ROOT/bench/lib.sh"
enter_private_namespaces settings_bench "$0" "$@"

die() {
  echo "settings_bench: $*" >&2
  exit 1
}

VELNORD="${VELNORD:-$ROOT/build-release/service/velnord}"
[[ -x "$VELNORD" ]] || VELNORD="$ROOT/build/service/velnord"
[[ -x "$VELNORD" ]] || die "velnord not found (set VELNORD)"
E2E_WS_CLIENT="${E2E_WS_CLIENT:-$(dirname "$VELNORD")/bench/velnor_e2e_ws_client}"
[[ -x "$E2E_WS_CLIENT" ]] || die "velnor_e2e_ws_client not found at $E2E_WS_CLIENT (cmake --build … --target velnor_e2e_ws_client)"
[[ -z "${VELNORD_BEFORE:-}" || -x "$VELNORD_BEFORE" ]] || die "VELNORD_BEFORE is not an executable: $VELNORD_BEFORE"
ROUNDS="${BENCH_ROUNDS:-100}"
UI_PORT=5380

WORK="$(mktemp -d /tmp/velnor-settings-bench.XXXXXX)"
PIDS=()
MOUNTS=()
cleanup() {
  stop_pids "${PIDS[@]}"
  local m
  for m in "${MOUNTS[@]}"; do umount "$m" || true; done
  remove_work
}
trap cleanup EXIT

# The namespace's own resolv.conf, bound over the host's: velnord's switch writes only the copy.
printf 'nameserver 192.0.2.53\nsearch bench.test\n' >"$WORK/resolv.conf"
chmod 0644 "$WORK/resolv.conf"
mount --bind "$WORK/resolv.conf" /etc/resolv.conf
MOUNTS+=(/etc/resolv.conf)

# measure LABEL BINARY: starts BINARY with protection on, times the setting commands, stops it
# (which gives resolv.conf back). Prints the client's figures; sets P50 (ms over all commands).
measure() {
  local label="$1" dir="$WORK/$1"
  mkdir -p "$dir"
  if [[ "${BENCH_TMPFS:-}" == 1 ]]; then
    mount -t tmpfs -o size=512m tmpfs "$dir" || die "cannot mount a tmpfs on $dir"
    MOUNTS+=("$dir")
  fi
  cp "$2" "$dir/velnord"
  cat >"$dir/config.ini" <<EOF
{"instance_id":"8d7f1c1e-5c2a-4b1e-9a53-0d1f6e2b7a10","is_enabled":true,"filters":{"basic":true,"family":false,"media":false},"extra_dns_servers_configuration":[{"domain":"*.split.test","dns_servers":["127.0.0.2"]}],"regions_configuration":[{"name":"Europe","abbreviation":"EU","type":"continent","checked":true}],"doh_server_url":"","dns_crypt_stamp":"sdns://not-reached"}
EOF
  "$dir/velnord" run --listen-address 127.0.0.1:53 --ui-listen-address "127.0.0.1:$UI_PORT" \
    --dns-backend resolv.conf >/dev/null 2>"$dir/stderr.log" &
  local pid=$!
  PIDS+=("$pid")
  export VELNOR_TOKEN_FILE="$dir/control.token"
  local up=0
  for _ in $(seq 1 100); do
    if [[ -s "$VELNOR_TOKEN_FILE" ]] && "$E2E_WS_CLIENT" send "127.0.0.1:$UI_PORT" >/dev/null 2>&1; then
      up=1
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  ((up)) || die "$label: velnord does not serve its control channel: $(tail -n 5 "$dir/stderr.log" "$dir/velnord.log" 2>/dev/null)"
  grep -q '^nameserver 127.0.0.1$' /etc/resolv.conf ||
    die "$label: protection is not on (resolv.conf: $(tr '\n' ' ' </etc/resolv.conf))"

  echo "== $label: $2"
  "$E2E_WS_CLIENT" set "127.0.0.1:$UI_PORT" "$ROUNDS" | tee "$dir/figures.txt" || die "$label: the setting commands failed"
  P50="$(awk '/all of them/ { for (i = 1; i <= NF; i++) if ($i ~ /^p50=/) { sub(/^p50=/, "", $i); v = $i; if (v == "") v = $(i + 1) } } END { print v }' "$dir/figures.txt")"

  stop_pids "$pid"
  grep -q '^nameserver 192.0.2.53$' /etc/resolv.conf || echo "note: $label did not give resolv.conf back"
}

if [[ -n "${VELNORD_BEFORE:-}" ]]; then
  measure before "$VELNORD_BEFORE"
  BEFORE_P50="$P50"
fi
measure after "$VELNORD"
echo
[[ -n "${BEFORE_P50:-}" ]] && printf 'set… reply p50 over all commands, before: %s ms\n' "$BEFORE_P50"
printf 'set… reply p50 over all commands: %s ms (target < 5 ms with protection on: %s)\n' "$P50" "$(verdict "$P50" "<" 5)"
if [[ -n "${BEFORE_P50:-}" ]]; then
  awk -v b="$BEFORE_P50" -v a="$P50" 'BEGIN { if (b > 0) printf "ratio after/before: %.2f\n", a / b }'
fi
