#!/usr/bin/env bash
# The Debian package in a booted Debian 12 systemd (scripts/systemd/harness.sh): installed with
# dpkg, velnord runs as the system service; a desktop user in the group sudo starts Velnor under
# Xvfb and presses Activate, and the container's DNS points at velnord and answers through it; a
# user outside the group is told who manages Velnor; kill -9 is followed by systemd's restart and
# protection within 2 s; apt remove leaves the DNS exactly as before and ends the application;
# after a kill -9 while on, apt purge restores the DNS from the backup (package-inside.sh).
#
#   test_package.sh [DEB]     DEB: the package (default: built by scripts/package-build)
#
# VELNOR_SCREENSHOTS: a folder for the screenshots of the start screen. Exits 77 when the harness
# is not available here.
set -uo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
harness="$root/scripts/systemd/harness.sh"
why=$("$harness" available) || { echo "skipped: $why"; exit 77; }
"$harness" build || exit 1

deb="${1:-}"
if [[ -z "$deb" ]]; then
  deb=$("$root/scripts/package-build") || { echo "FAIL  the package did not build"; exit 1; }
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/deb" "$work/out"
cp "$deb" "$work/deb/velnor.deb"
"$harness" run --bind-ro "$root:/repo" --bind-ro "$work/deb:/deb" --bind "$work/out:/out" --timeout 600 \
  -- /repo/scripts/systemd/tests/package-inside.sh
rc=$?
if [[ -n "${VELNOR_SCREENSHOTS:-}" ]]; then
  mkdir -p "$VELNOR_SCREENSHOTS"
  cp "$work/out"/*.png "$VELNOR_SCREENSHOTS"/ 2>/dev/null || true
fi
exit "$rc"
