#!/usr/bin/env bash
# scripts/setup on a machine where Debian's dnsdist is installed with its system unit enabled (as
# the package leaves it): afterwards the unit is disabled, and the script says so. Needs root,
# systemctl and dnsdist; skipped (exit 77) without them.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
if [[ $(id -u) -ne 0 ]] || ! command -v systemctl >/dev/null 2>&1 || ! dpkg-query -W dnsdist >/dev/null 2>&1; then
  echo "skipped: needs root, systemctl and the dnsdist package"
  exit 77
fi
systemctl enable --quiet dnsdist 2>/dev/null
[[ "$(systemctl is-enabled dnsdist 2>/dev/null)" == enabled ]] || { echo "could not enable the unit"; exit 77; }
out="$("$root/scripts/setup")"
echo "$out"
state="$(systemctl is-enabled dnsdist 2>/dev/null || true)"
[[ "$state" == disabled ]] || { echo "FAIL: dnsdist unit is '$state' after scripts/setup"; exit 1; }
grep -q "disabled the system dnsdist service" <<<"$out" || { echo "FAIL: scripts/setup did not say so"; exit 1; }
echo "ok: dnsdist unit disabled"
