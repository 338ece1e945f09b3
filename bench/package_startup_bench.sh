#!/usr/bin/env bash
# The Debian package on a real systemd (scripts/systemd/harness.sh): the time from starting Velnor
# to its window, and from pressing Activate to protection (the system DNS pointing at velnord and
# a name answered through it), as medians over BENCH_ROUNDS (5) rounds. Needs root.
#
#   bench/package_startup_bench.sh [DEB]    DEB: the package (default: built by scripts/package-build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
harness="$root/scripts/systemd/harness.sh"
"$harness" available >&2
"$harness" build
deb="${1:-$("$root/scripts/package-build")}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$deb" "$work/velnor.deb"
"$harness" run --bind-ro "$root:/repo" --bind-ro "$work:/deb" --env BENCH_ROUNDS="${BENCH_ROUNDS:-5}" --timeout 900 \
  -- /repo/bench/package_startup_inside.sh
