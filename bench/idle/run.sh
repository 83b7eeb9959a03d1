#!/usr/bin/env bash
# Idle CPU of a session sitting with nothing arriving: a local session and a telnet line with a
# connected, silent client. CPU time (user + system, from /proc/PID/stat) over 30 seconds, after
# a 2-second settling time; fails above 1% of one core.
set -euo pipefail
build=${1:?build folder}
door=$(find "$build" -type f -name serial-echo-door -perm -u+x | head -n1)
if [[ -z "$door" ]]; then
  echo "idle: serial-echo-door not built; skipped"
  exit 0
fi
seconds=${IDLE_SECONDS:-30}
hz=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

measure() {  # name pid
  sleep 2
  local before after
  before=$(cpu_ticks "$2")
  sleep "$seconds"
  after=$(cpu_ticks "$2")
  python3 - "$1" "$before" "$after" "$hz" "$seconds" <<'PY'
import sys
name, before, after, hz, secs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
pct = (after - before) / hz / secs * 100
print(f"idle {name}: {pct:.3f}% of one core over {secs:.0f} s")
sys.exit(0 if pct < 1.0 else 1)
PY
}

status=0
DOORKIT_COM1=none DOORKIT_CONSOLE=none "$door" local </dev/null >/dev/null 2>&1 &
pid=$!
measure local "$pid" || status=1
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
DOORKIT_COM1="telnet:listen:127.0.0.1:$port" DOORKIT_CONSOLE=none "$door" </dev/null >/dev/null 2>&1 &
pid=$!
python3 - "$port" "$((seconds + 5))" <<'PY' &
import socket, sys, telnetlib, time
port, hold = int(sys.argv[1]), float(sys.argv[2])
for _ in range(100):
    try:
        t = telnetlib.Telnet("127.0.0.1", port, timeout=10)
        break
    except OSError:
        time.sleep(0.1)
t.read_until(b"READY\r\n", timeout=10)
end = time.time() + hold
while time.time() < end:
    try:
        t.read_very_eager()
    except EOFError:
        break
    time.sleep(0.2)
PY
client=$!
measure telnet "$pid" || status=1
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
kill "$client" 2>/dev/null || true
wait "$client" 2>/dev/null || true
exit $status
