#!/usr/bin/env bash
# Run inside the booted container by test_package.sh: /repo is the checkout (read-only), /deb the
# package, /out the folder for the screenshots and the figures. Prints one "ok"/"FAIL" line per
# check and "figure NAME VALUE" lines; exits 1 when a check failed.
set -uo pipefail
failed=0
check() { # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then echo "ok    $name"; else echo "FAIL  $name"; failed=1; fi
}
# wait_for SECONDS CONDITION...: polls every 50 ms; true once the condition holds.
wait_for() {
  local limit=$1; shift
  local end=$(($(date +%s%N) + limit * 1000000000))
  while (($(date +%s%N) < end)); do "$@" && return 0; sleep 0.05; done
  "$@"
}
ms_since() { echo $((($(date +%s%N) - $1) / 1000000)); }
dns_state() { { resolvectl dns 2>/dev/null; resolvectl domain 2>/dev/null; cat /etc/resolv.conf; } | sort; }
points_at_velnord() { resolvectl dns 2>/dev/null | grep -q '127\.0\.0\.1' || grep -q '^nameserver 127\.0\.0\.1' /etc/resolv.conf; }
answered_through_velnord() { [[ "$(dig +short +time=1 +tries=1 @127.0.0.1 example.com A 2>/dev/null)" == 192.0.2.1 ]]; }
answered_by_system() { getent ahostsv4 example.com 2>/dev/null | grep -q '^192\.0\.2\.1 '; }
protected() { points_at_velnord && answered_through_velnord; }
velnord_pid() { systemctl show -p MainPID --value velnord.service; }
enabled_in_config() { grep -q '"is_enabled":true' /var/lib/velnor/config.ini 2>/dev/null; }

source /repo/scripts/systemd/tests/package-network.sh

# The development DNSCrypt resolver answers example.com with 192.0.2.1.
/repo/tools/devresolver/devresolver --info-file /run/devresolver.json --state-dir /run/devresolver \
  >/run/devresolver.out 2>&1 &
wait_for 20 test -s /run/devresolver.json || { echo "FAIL  the development resolver did not start"; cat /run/devresolver.out; exit 1; }
stamp=$(python3 -c 'import json; print(json.load(open("/run/devresolver.json"))["stamp"])')
mkdir -p /var/lib/velnor
printf '{"dns_crypt_stamp":"%s"}' "$stamp" >/var/lib/velnor/config.ini
chmod 0600 /var/lib/velnor/config.ini

before=$(dns_state)
dpkg -i /deb/velnor.deb >/run/dpkg-install.log 2>&1
check "dpkg -i installs the package" test $? -eq 0
check "the service is active" wait_for 10 systemctl is-active --quiet velnord.service
check "the service is enabled" systemctl is-enabled --quiet velnord.service
check "velnord is not set-user-ID" test ! -u /usr/lib/velnor/bin/velnord
check "control.token is readable by the group sudo" \
  wait_for 10 sh -c '[ "$(stat -c %G:%a /var/lib/velnor/control.token)" = sudo:440 ]'
check "the autostart entry is the system's" test -e /etc/xdg/autostart/velnor.desktop

# A desktop for the users: Xvfb, openbox.
Xvfb :7 -screen 0 1280x800x24 -nolisten tcp >/run/xvfb.log 2>&1 &
wait_for 10 test -e /tmp/.X11-unix/X7
DISPLAY=:7 openbox >/run/openbox.log 2>&1 &
chmod 1777 /tmp
useradd -m -s /bin/bash -G sudo alice
useradd -m -s /bin/bash bob
start_velnor() { # start_velnor USER: Velnor as USER on the display; its output in /run/velnor-USER.out
  local user=$1
  runuser -u "$user" -- env -i HOME="/home/$user" USER="$user" DISPLAY=:7 PATH=/usr/bin:/bin LANG=C.UTF-8 \
    XDG_RUNTIME_DIR="/tmp/runtime-$user" TMPDIR="/home/$user" QT_QPA_PLATFORM=xcb dbus-run-session -- velnor >"/run/velnor-$user.out" 2>&1 &
}
window_of() { DISPLAY=:7 xdotool search --onlyvisible --name '^Velnor$' 2>/dev/null | head -1; }

t0=$(date +%s%N)
start_velnor alice
check "alice's window shows" wait_for 10 sh -c '[ -n "$(DISPLAY=:7 xdotool search --onlyvisible --name "^Velnor$" 2>/dev/null)" ]'
echo "figure start_to_window_ms $(ms_since "$t0")"
check "alice's Velnor found the running service" wait_for 10 grep -q 'Service start check: "ready"' /run/velnor-alice.out
check "no second velnord runs" test "$(pgrep -xc velnord)" = 1
sleep 1  # the control channel's first answers
win=$(window_of)
# The Activate pill: 168 x 40, 16 from the right edge, centred in the 72 high header.
width=$(DISPLAY=:7 xdotool getwindowgeometry --shell "$win" | sed -n 's/^WIDTH=//p')
t0=$(date +%s%N)
DISPLAY=:7 xdotool mousemove --window "$win" $((width - 100)) 36 click 1
check "Activate switches protection on" wait_for 10 protected
echo "figure activate_to_protected_ms $(ms_since "$t0")"
check "the system resolver answers through velnord" answered_by_system
check "no start-at-login copy in alice's home" test ! -e /home/alice/.config/autostart/velnor.desktop
DISPLAY=:7 import -window "$win" /out/velnor-activated.png 2>/dev/null
DISPLAY=:7 xdotool key --window "$win" ctrl+q 2>/dev/null
kill "$(pgrep -u alice -x Velnor)" 2>/dev/null
wait_for 5 sh -c '! pgrep -u alice -x Velnor >/dev/null'

start_velnor bob
check "bob is told who manages Velnor" \
  wait_for 10 grep -q 'Velnor is managed by an administrator of this computer' /run/velnor-bob.out
# The whole screen: bob's window in front, after 2 s to draw itself.
sleep 2
DISPLAY=:7 import -window root /out/velnor-managed.png 2>/dev/null
check "bob's Velnor changed nothing" protected
kill "$(pgrep -u bob -x Velnor)" 2>/dev/null

# kill -9: systemd starts velnord again, and it protects again.
old=$(velnord_pid)
t0=$(date +%s%N)
[[ "$old" =~ ^[1-9][0-9]*$ ]] && kill -9 "$old"
check "systemd restarts velnord" wait_for 5 sh -c '[ "$(systemctl show -p MainPID --value velnord.service)" != 0 ] && [ "$(systemctl show -p MainPID --value velnord.service)" != '"$old"' ]'
check "protection is back within 2 s of the kill" wait_for 2 protected
echo "figure kill_to_protected_ms $(ms_since "$t0")"

# apt remove: the service stops, the DNS is exactly as before, running applications end.
start_velnor alice
wait_for 10 sh -c '[ -n "$(DISPLAY=:7 xdotool search --onlyvisible --name "^Velnor$" 2>/dev/null)" ]'
apt-get remove -y velnor >/run/remove.log 2>&1
check "apt remove succeeds" test $? -eq 0
check "velnord has ended" wait_for 5 sh -c '! pgrep -x velnord >/dev/null'
check "the DNS is exactly as before" test "$(dns_state)" = "$before"
check "the running Velnor ended" wait_for 5 sh -c '! pgrep -x Velnor >/dev/null'
check "the autostart entry starts nothing without the program" test ! -e /usr/lib/velnor/bin/Velnor

# Install again with protection on; kill -9 without a restart; purge puts the backup back.
apt-get purge -y velnor >/run/purge1.log 2>&1
mkdir -p /var/lib/velnor
printf '{"dns_crypt_stamp":"%s","is_enabled":true}' "$stamp" >/var/lib/velnor/config.ini
chmod 0600 /var/lib/velnor/config.ini
dpkg -i /deb/velnor.deb >/run/dpkg-install2.log 2>&1
check "installed again, protection on" wait_for 10 protected
check "the DNS backup exists while on" test -e /var/lib/velnor/dns_backup.json
# As after a power loss or a service that cannot start again: no restart, and the backup is the
# only copy of the DNS settings.
mkdir -p /run/systemd/system/velnord.service.d
printf '[Service]\nRestart=no\n' >/run/systemd/system/velnord.service.d/no-restart.conf
systemctl daemon-reload
systemctl kill -s KILL velnord.service
wait_for 5 sh -c '! pgrep -x velnord >/dev/null'
check "after the kill the DNS still points at velnord" points_at_velnord
apt-get purge -y velnor >/run/purge.log 2>&1
check "apt purge succeeds" test $? -eq 0
check "purge restored the DNS from the backup" test "$(dns_state)" = "$before"
check "purge left no DNS backup behind it had not applied" test ! -e /var/lib/velnor/dns_backup.json

if ((failed)); then
  for log in /run/dpkg-install.log /run/velnor-alice.out /run/velnor-bob.out /run/remove.log /run/purge.log; do
    echo "---- $log"; tail -n 15 "$log" 2>/dev/null
  done
  journalctl -u velnord.service --no-pager -n 40 2>/dev/null
fi
exit "$failed"
