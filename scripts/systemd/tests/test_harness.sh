#!/usr/bin/env bash
# The systemd harness itself: a boot reaches "running" with systemd-resolved in stub mode, binds and
# environment reach the command, its exit status comes back, nothing written inside survives the run,
# --nm starts NetworkManager, and --timeout ends a command that hangs. Exits 77 when the harness is not
# available here.
set -uo pipefail
harness="$(cd "$(dirname "$0")/.." && pwd)/harness.sh"
why=$("$harness" available) || { echo "skipped: $why"; exit 77; }
"$harness" build || exit 1

failed=0
check() { # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then echo "ok    $name"; else echo "FAIL  $name"; failed=1; fi
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "from the host" >"$work/file"

out=$("$harness" run --bind-ro "$work:/host" --env VELNOR_PROBE=probe --timeout 60 -- sh -c '
  echo "state=$(systemctl is-system-running)"
  echo "resolved=$(systemctl is-active systemd-resolved)"
  resolvectl status | grep -q "resolv.conf mode: stub" && echo "stub=yes"
  echo "nm=$(systemctl is-active NetworkManager)"
  echo "links=$(ip -o link | grep -vc " lo:")"
  echo "bind=$(cat /host/file)"
  echo "env=$VELNOR_PROBE"
  touch /etc/velnor-harness-mark
  exit 7')
rc=$?
printf '%s\n' "$out" | sed 's/^/      /'
check "the command's exit status comes back" test "$rc" = 7
check "the boot reached running" grep -qx 'state=running' <<<"$out"
check "systemd-resolved runs in stub mode" grep -qx 'stub=yes' <<<"$out"
check "resolved is active" grep -qx 'resolved=active' <<<"$out"
check "NetworkManager stays off without --nm" grep -qx 'nm=inactive' <<<"$out"
check "the network is private: loopback only" grep -qx 'links=0' <<<"$out"
check "--bind-ro reaches the command" grep -qx 'bind=from the host' <<<"$out"
check "--env reaches the command" grep -qx 'env=probe' <<<"$out"

out=$("$harness" run --nm --timeout 60 -- sh -c '
  echo "nm=$(systemctl is-active NetworkManager)"
  test -e /etc/velnor-harness-mark && echo "mark=kept" || echo "mark=gone"')
rc=$?
printf '%s\n' "$out" | sed 's/^/      /'
check "--nm run succeeds" test "$rc" = 0
check "--nm starts NetworkManager" grep -qx 'nm=active' <<<"$out"
check "what a run writes is gone in the next" grep -qx 'mark=gone' <<<"$out"

start=$(date +%s)
"$harness" run --timeout 3 -- sleep 120 >/dev/null
rc=$?
took=$(($(date +%s) - start))
check "a command that hangs ends with 124 (after ${took} s)" test "$rc" = 124 -a "$took" -lt 60

exit "$failed"
