# The set-up and the check helper that every *_inside.sh script sources, INSIDE the container of
# scripts/systemd/harness.sh: velnord copied from /opt/velnor-bin to /opt/velnor (beside its
# control token), velnorctl's environment, Debian's dnsdist unit stopped (it takes 127.0.0.1:53).
PASS=0 FAIL=0
WORK=/run/velnor-system
mkdir -p "$WORK" /opt/velnor
cp /opt/velnor-bin/velnord /opt/velnor/velnord
export PYTHONPATH=/opt/velnor-py VELNOR_UI_URL=ws://127.0.0.1:5353/ws VELNOR_TOKEN_FILE=/opt/velnor/control.token
CTL=(/usr/bin/python3 /opt/velnor-tools/velnorctl)
systemctl stop dnsdist.service 2>/dev/null

check() { # check NAME COMMAND...: run it, count it, show its output on failure
  local name=$1 out
  shift
  if out=$("$@" 2>&1); then
    PASS=$((PASS + 1)); echo "ok    $name"
  else
    FAIL=$((FAIL + 1)); echo "FAIL  $name"; printf '%s\n' "$out" | tail -25 | sed 's/^/      /'
  fi
}
now() { date +%s%N; }
# Waits up to 10 s for velnord's control channel.
answers() {
  local i
  for i in $(seq 1 100); do
    "${CTL[@]}" getState >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "velnord did not answer"; tail -20 "$WORK/velnord.log"; return 1
}
