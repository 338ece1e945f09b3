#!/usr/bin/env bash
# velnord with the real systemd-resolved in a booted Debian 12 (scripts/systemd/harness.sh): the
# checks of resolved_inside.sh. VELNORD names the velnord binary. Exits 77 when the harness is not
# available here.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
harness="$root/scripts/systemd/harness.sh"
why=$("$harness" available) || { echo "skipped: $why"; exit 77; }
[[ -x "${VELNORD:-}" ]] || { echo "VELNORD does not name an executable velnord"; exit 1; }
exec "$harness" run --timeout 400 --log "${TMPDIR:-/tmp}/velnor-system-resolved-console.log" \
  --bind-ro "$VELNORD:/opt/velnor-bin/velnord" --bind-ro "$here:/opt/velnor-tests" \
  --bind-ro "$root/tools:/opt/velnor-tools" \
  --bind-ro "$(/usr/bin/python3 -c 'import os, websockets; print(os.path.dirname(websockets.__file__))'):/opt/velnor-py/websockets" \
  -- bash /opt/velnor-tests/resolved_inside.sh "$@"
