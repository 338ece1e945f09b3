#!/usr/bin/env bash
# A real Debian 12 systemd (systemd-resolved, NetworkManager on request) for tests: a root made once with
# debootstrap, booted with systemd-nspawn in a private network namespace for one command, then halted.
#
#   harness.sh build [--force]       make the root (about 5-10 min); made again when root-packages.txt changes
#   harness.sh available             exit 0 when this user can run containers and the root exists or can be made;
#                                    else print why and exit 1
#   harness.sh run [OPTIONS] -- CMD  boot, run CMD inside (nsenter into every namespace of the container, a clean
#                                    environment), halt; exits with CMD's status, 124 when --timeout ran out,
#                                    125 when the container did not boot
#
# run options:
#   --nm                 start NetworkManager after the boot (installed but disabled in the root)
#   --bind SRC:DST       bind-mount a host path into the container (repeatable)
#   --bind-ro SRC:DST    the same, read-only (repeatable)
#   --env NAME=VALUE     put NAME=VALUE into CMD's environment (repeatable)
#   --timeout S          limit for CMD (default 300)
#   --boot-timeout S     limit for the boot to reach "running" or "degraded" (default 120)
#   --log FILE           keep the container's console output in FILE
#
# VELNOR_SYSTEMD_ROOT: the root directory (default /var/lib/machines/velnor-bookworm).
# Every change made inside goes to a tmpfs overlay (--volatile=overlay) and is gone after the run, so runs start
# from the same state and several can run at once. Nothing inside reaches the host's network or DNS: the
# container has only its own loopback and the links made inside. The host needs systemd-container, debootstrap
# and util-linux.
set -euo pipefail

ROOT=${VELNOR_SYSTEMD_ROOT:-/var/lib/machines/velnor-bookworm}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SELF="$HERE/$(basename "${BASH_SOURCE[0]}")"
PACKAGES="$HERE/root-packages.txt"
STAMP=.velnor-root-stamp
# Part of the stamp: raise it when the way the root is made changes.
RECIPE=1
SUITE=bookworm

say() { echo "harness: $*" >&2; }
die() { say "$*"; exit 125; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

packages() { sed -e 's/#.*//' -e 's/[[:space:]]//g' "$PACKAGES" | grep -v '^$'; }
wanted_stamp() { { echo "recipe $RECIPE $SUITE"; packages; } | sha256sum | cut -d' ' -f1; }
root_current() { [[ -x "$ROOT/usr/lib/systemd/systemd" && "$(cat "$ROOT/$STAMP" 2>/dev/null)" == "$(wanted_stamp)" ]]; }
# The first mirror of the host's apt sources (deb822 or one-line form).
mirror() {
  local m=""
  m=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  [[ -n "$m" ]] || m=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) { print $i; exit } }' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true)
  echo "$m"
}

# Why this user cannot use the harness (empty when it can).
unavailable_reason() {
  [[ "$(id -u)" == 0 ]] || { echo "not running as root"; return; }
  [[ "$(uname -s)" == Linux ]] || { echo "not Linux"; return; }
  local t
  for t in unshare nsenter; do command -v "$t" >/dev/null || { echo "$t (util-linux) is missing"; return; }; done
  command -v systemd-nspawn >/dev/null || { echo "systemd-nspawn is missing (package systemd-container)"; return; }
  root_current && return
  command -v debootstrap >/dev/null || { echo "no current root at $ROOT and debootstrap is missing"; return; }
  [[ -n "$(mirror)" ]] || { echo "no current root at $ROOT and no apt mirror in the host's sources"; return; }
  command -v apt-get >/dev/null || echo "no current root at $ROOT and no apt-get to make one"
}

cmd_available() {
  local why; why=$(unavailable_reason)
  [[ -z "$why" ]] || { echo "the systemd harness is not available: $why"; exit 1; }
  if root_current; then echo "the systemd harness is available (root $ROOT)"
  else echo "the systemd harness is available (root $ROOT is made on first use)"; fi
}

# ---------------------------------------------------------------- build
# The root is made in a directory beside it and moved into place when complete; a lock keeps two builds apart,
# and runs hold the same lock shared so that no root is swapped under a running container.
lock_file() { mkdir -p "$(dirname "$ROOT")"; echo "$ROOT.lock"; }

make_root() {
  local new="$ROOT.new" t0; t0=$(now)
  rm -rf --one-file-system "$new"
  say "making the root at $ROOT (debootstrap $SUITE, then $(packages | wc -l) packages)"
  timeout 1500 nice -n 10 debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus \
    "$SUITE" "$new" "$(mirror)" >"$new.log" 2>&1 || { tail -30 "$new.log" >&2; die "debootstrap failed (log: $new.log)"; }
  # apt inside the root uses the host's sources and settings
  rm -f "$new/etc/apt/sources.list"
  cp /etc/apt/sources.list.d/*.sources "$new/etc/apt/sources.list.d/" 2>/dev/null || true
  [[ -f /etc/apt/sources.list ]] && cp /etc/apt/sources.list "$new/etc/apt/sources.list"
  cp /etc/apt/sources.list.d/*.list "$new/etc/apt/sources.list.d/" 2>/dev/null || true
  cp /etc/apt/apt.conf.d/* "$new/etc/apt/apt.conf.d/" 2>/dev/null || true
  # the packages, installed with the host's network and DNS (a plain nspawn run, not a boot)
  # shellcheck disable=SC2046
  timeout 1500 nice -n 10 systemd-nspawn -q -D "$new" --register=no --keep-unit \
    --bind-ro=/etc/resolv.conf:/run/velnor-host-resolv.conf \
    /bin/sh -c 'rm -f /etc/resolv.conf; cp /run/velnor-host-resolv.conf /etc/resolv.conf
      export DEBIAN_FRONTEND=noninteractive
      apt-get update -q && apt-get install -y -q --no-install-recommends "$@" && apt-get clean
      rc=$?; rm -f /etc/resolv.conf; ln -s ../run/systemd/resolve/stub-resolv.conf /etc/resolv.conf; exit $rc' \
    sh $(packages) >>"$new.log" 2>&1 || { tail -30 "$new.log" >&2; die "installing the packages failed (log: $new.log)"; }
  # NetworkManager runs only when a run asks for it (--nm)
  systemctl --root="$new" disable NetworkManager.service NetworkManager-wait-online.service \
    NetworkManager-dispatcher.service >/dev/null 2>&1 || true
  systemctl --root="$new" enable systemd-resolved.service >/dev/null 2>&1 || true
  echo velnor-test >"$new/etc/hostname"
  wanted_stamp >"$new/$STAMP"
  rm -rf --one-file-system "$ROOT"
  mv "$new" "$ROOT"
  mv "$new.log" "$ROOT.log"
  say "root ready at $ROOT in $(since "$t0") s"
}

cmd_build() {
  local force=0
  [[ "${1:-}" == --force ]] && force=1
  local why; why=$(unavailable_reason)
  [[ -z "$why" ]] || die "cannot build: $why"
  exec 8>"$(lock_file)"
  flock -w 1800 8 || die "another build held the lock for 30 min"
  if ((force)) || ! root_current; then make_root; else say "root at $ROOT is current"; fi
}

# ---------------------------------------------------------------- run (outer)
cmd_run() {
  export H_TIMEOUT=300 H_BOOT_TIMEOUT=120 H_NM=0 H_LOG=""
  local binds=() envs=()
  while (($#)); do
    case "$1" in
      --nm) H_NM=1; shift ;;
      --bind) binds+=("--bind=$2"); shift 2 ;;
      --bind-ro) binds+=("--bind-ro=$2"); shift 2 ;;
      --env) envs+=("$2"); shift 2 ;;
      --timeout) H_TIMEOUT=$2; shift 2 ;;
      --boot-timeout) H_BOOT_TIMEOUT=$2; shift 2 ;;
      --log) H_LOG=$2; shift 2 ;;
      --) shift; break ;;
      *) die "run: unknown option $1 (run [OPTIONS] -- CMD ...)" ;;
    esac
  done
  (($#)) || die "run: no command (run [OPTIONS] -- CMD ...)"
  local why; why=$(unavailable_reason)
  [[ -z "$why" ]] || die "cannot run: $why"
  root_current || (cmd_build) || exit 125
  H_BINDS=$(printf '%s\n' "${binds[@]+"${binds[@]}"}")
  H_ENVS=$(printf '%s\n' "${envs[@]+"${envs[@]}"}")
  export H_BINDS H_ENVS
  # The rest runs in a private mount namespace: the cgroup hierarchies nspawn needs and its state under /run
  # never show on the host.
  exec 8>"$(lock_file)"
  flock -s -w 1800 8 || die "the root was being made for 30 min"
  exec unshare --mount --propagation private -- bash "$SELF" __inner "$@"
}

# ---------------------------------------------------------------- run (inside the private mount namespace)
STATE="" NSPID="" LEADER="" CGNAME="" CGDIRS=() INSIDE=()

# nspawn needs a name=systemd (v1) or a cgroup2 hierarchy, and puts its payload under the cgroup it runs in; a
# cgroup of our own per run lets several containers run at once.
cgroup_setup() {
  if [[ "$(stat -f -c %T /sys/fs/cgroup)" == cgroup2fs ]]; then
    CGDIRS=(/sys/fs/cgroup)
  else
    if ! mountpoint -q /sys/fs/cgroup/systemd; then
      mkdir -p /sys/fs/cgroup/systemd
      mount -t cgroup -o none,name=systemd cgroup /sys/fs/cgroup/systemd
    fi
    CGDIRS=(/sys/fs/cgroup/systemd)
    if ! mountpoint -q /sys/fs/cgroup/unified; then
      mkdir -p /sys/fs/cgroup/unified
      mount -t cgroup2 none /sys/fs/cgroup/unified 2>/dev/null || rmdir /sys/fs/cgroup/unified 2>/dev/null || true
    fi
    mountpoint -q /sys/fs/cgroup/unified && CGDIRS+=(/sys/fs/cgroup/unified)
  fi
  CGNAME="velnor-harness-$$"
  local d
  for d in "${CGDIRS[@]}"; do
    mkdir -p "$d/$CGNAME"
    echo $$ >"$d/$CGNAME/cgroup.procs"
  done
}

cgroup_cleanup() {
  local d
  for d in "${CGDIRS[@]+"${CGDIRS[@]}"}"; do
    [[ -n "$CGNAME" && -d "$d/$CGNAME" ]] || continue
    echo $$ >"$d/cgroup.procs" 2>/dev/null || true
    find "$d/$CGNAME" -depth -type d -exec rmdir {} \; 2>/dev/null || true
    [[ -d "$d/$CGNAME" ]] && say "cgroup $d/$CGNAME is left: processes are still in it"
  done
  return 0
}

# What CMD left running sits in our cgroup (nsenter does not move it into the container's): it is ended by
# PID first, or the container's halt would wait for it.
end_leftovers() {
  local f="${CGDIRS[0]}/$CGNAME/cgroup.procs" p left=()
  [[ -r "$f" ]] || return 0
  while read -r p; do [[ "$p" == "$$" ]] || left+=("$p"); done <"$f"
  ((${#left[@]})) || return 0
  say "ending what the command left running: ${left[*]}"
  kill -KILL "${left[@]}" 2>/dev/null || true
}

stop_container() {
  [[ -n "$NSPID" ]] || return 0
  if kill -0 "$NSPID" 2>/dev/null; then
    kill -TERM "$NSPID" 2>/dev/null || true # nspawn asks the container's systemd to halt
    local i
    for ((i = 0; i < 100; i++)); do kill -0 "$NSPID" 2>/dev/null || break; sleep 0.2; done
    if kill -0 "$NSPID" 2>/dev/null; then
      say "the container did not halt in 20 s: killing it"
      [[ -n "$LEADER" ]] && kill -KILL "$LEADER" 2>/dev/null
      kill -KILL "$NSPID" 2>/dev/null || true
    fi
  fi
  wait "$NSPID" 2>/dev/null || true
  NSPID=""
}

inner_cleanup() {
  end_leftovers
  stop_container
  cgroup_cleanup
  if [[ -n "$STATE" ]]; then
    [[ -n "$H_LOG" ]] && cp "$STATE/console.log" "$H_LOG" 2>/dev/null
    rm -rf "$STATE"
  fi
  return 0
}

# The container's PID 1: a child of nspawn in another PID namespace that runs systemd.
find_leader() {
  local c mine; mine=$(readlink /proc/self/ns/pid)
  for c in $(cat /proc/"$NSPID"/task/*/children 2>/dev/null); do
    if [[ "$(readlink /proc/"$c"/ns/pid 2>/dev/null)" != "$mine" && "$(cat /proc/"$c"/comm 2>/dev/null)" == systemd ]]; then
      echo "$c"; return 0
    fi
  done
  return 1
}

# The command line that runs its arguments inside the container, in a clean environment.
inside_cmd() {
  INSIDE=(nsenter -t "$LEADER" -a env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
    HOME=/root LANG=C.UTF-8 TERM=dumb)
  local e
  while IFS= read -r e; do
    if [[ -n "$e" ]]; then INSIDE+=("$e"); fi
  done <<<"$H_ENVS"
}

boot_failed() {
  tail -40 "$STATE/console.log" >&2
  die "$1"
}

cmd_inner() {
  trap inner_cleanup EXIT
  trap 'exit 130' INT TERM
  STATE=$(mktemp -d -t velnor-harness.XXXXXX)
  mkdir -p /run/systemd/nspawn && mount -t tmpfs -o mode=755 tmpfs /run/systemd/nspawn
  cgroup_setup
  local args=(--boot -D "$ROOT" --machine="velnor-$$" --register=no --keep-unit --private-network
    --volatile=overlay --console=read-only)
  local b
  while IFS= read -r b; do
    if [[ -n "$b" ]]; then args+=("$b"); fi
  done <<<"$H_BINDS"
  local t0; t0=$(now)
  systemd-nspawn "${args[@]}" >"$STATE/console.log" 2>&1 </dev/null &
  NSPID=$!
  local deadline=$(($(date +%s) + H_BOOT_TIMEOUT))
  until LEADER=$(find_leader); do
    kill -0 "$NSPID" 2>/dev/null || boot_failed "systemd-nspawn ended during the start"
    (($(date +%s) < deadline)) || boot_failed "no systemd in the container after $H_BOOT_TIMEOUT s"
    sleep 0.1
  done
  local state=""
  while :; do
    state=$(timeout 10 nsenter -t "$LEADER" -a systemctl is-system-running --wait 2>/dev/null) || true
    case "$state" in running | degraded) break ;; esac
    kill -0 "$NSPID" 2>/dev/null || boot_failed "the container ended during the boot"
    (($(date +%s) < deadline)) || boot_failed "the boot did not finish in $H_BOOT_TIMEOUT s (state: ${state:-unknown})"
    sleep 0.2
  done
  say "booted to \"$state\" in $(since "$t0") s"
  inside_cmd
  if ((H_NM)); then
    "${INSIDE[@]}" timeout 30 systemctl start NetworkManager.service || boot_failed "NetworkManager did not start"
    "${INSIDE[@]}" timeout 30 nm-online -s -q -t 30 || true
  fi
  local rc=0
  timeout --kill-after=5 "$H_TIMEOUT" "${INSIDE[@]}" "$@" || rc=$?
  ((rc != 124)) || say "the command did not end in $H_TIMEOUT s"
  exit "$rc"
}

case "${1:-}" in
  build) shift; cmd_build "$@" ;;
  available) shift; cmd_available ;;
  run) shift; cmd_run "$@" ;;
  __inner) shift; cmd_inner "$@" ;;
  *) sed -n '2,26p' "$SELF" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
