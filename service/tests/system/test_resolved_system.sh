#!/usr/bin/env bash
# velnord with the real systemd-resolved in a booted Debian 12 (scripts/systemd/harness.sh): the
# checks of resolved_inside.sh; with --nm those of networkmanager_inside.sh with NetworkManager
# running; with --nm-resolv-conf those of nm_resolvconf_inside.sh (NetworkManager writing
# /etc/resolv.conf itself, no resolved). VELNORD names the velnord binary. Exits 77 when the harness is not available here.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
harness="$root/scripts/systemd/harness.sh"
why=$("$harness" available) || { echo "skipped: $why"; exit 77; }
[[ -x "${VELNORD:-}" ]] || { echo "VELNORD does not name an executable velnord"; exit 1; }
inside=resolved_inside.sh nm=()
case "${1:-}" in
  --nm) inside=networkmanager_inside.sh nm=(--nm); shift ;;
  --nm-resolv-conf) inside=nm_resolvconf_inside.sh nm=(--nm); shift ;;
esac
exec "$harness" run "${nm[@]}" --timeout 400 --log "${TMPDIR:-/tmp}/velnor-system-resolved-console.log" \
  --bind-ro "$VELNORD:/opt/velnor-bin/velnord" --bind-ro "$here:/opt/velnor-tests" \
  --bind-ro "$root/tools:/opt/velnor-tools" \
  --bind-ro "$(/usr/bin/python3 -c 'import os, websockets; print(os.path.dirname(websockets.__file__))'):/opt/velnor-py/websockets" \
  -- bash "/opt/velnor-tests/$inside" "$@"
