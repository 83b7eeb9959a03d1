#!/usr/bin/env bash
# Idle CPU of a session sitting with nothing arriving: a local session and a telnet line with a
# connected, silent client, then the same telnet session with a socket console (quin-console)
# attached. CPU time (from /proc/PID/schedstat, in nanoseconds) over 30 seconds, after a 2-second
# settling time. Goals: at most 1% of one core, and an attached console at most 1.2 times the
# telnet session's idle CPU without one; each printed as met or not met (the script fails only
# when it could not run).
set -euo pipefail
build=${1:?build folder}
door=$(find "$build" -type f -name serial-echo-door -perm -u+x | head -n1)
if [[ -z "$door" ]]; then
  echo "idle: serial-echo-door not built; skipped"
  exit 0
fi
seconds=${IDLE_SECONDS:-30}

console=$(find "$build" -type f -name quin-console -perm -u+x | head -n1)
cpu_ns() { awk '{print $1}' "/proc/$1/schedstat"; }
last_pct=0

measure() {  # name pid
  sleep 2
  local before after
  before=$(cpu_ns "$2")
  sleep "$seconds"
  after=$(cpu_ns "$2")
  last_pct=$(python3 - "$1" "$before" "$after" "$seconds" <<'PY'
import sys
name, before, after, secs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
pct = (after - before) / 1e9 / secs * 100
print(f"idle {name}: {pct:.3f}% of one core over {secs:.0f} s "
      f"(goal < 1%: {'met' if pct < 1.0 else 'not met'})", file=sys.stderr)
print(f"{pct:.6f}")
PY
)
}

DOORKIT_COM1=none DOORKIT_CONSOLE=none "$door" local </dev/null >/dev/null 2>&1 &
pid=$!
measure local "$pid"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true

# A telnet session with a silent caller; the console socket too when $1 is "socket".
telnet_session() {
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  XDG_RUNTIME_DIR="$run" DOORKIT_COM1="telnet:listen:127.0.0.1:$port" DOORKIT_CONSOLE="$1" \
    "$door" </dev/null >/dev/null 2>&1 &
  pid=$!
  python3 - "$port" "$((seconds + 5))" <<'PY' &
import socket, sys, time, warnings
warnings.simplefilter("ignore", DeprecationWarning)
import telnetlib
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
}

end_session() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  kill "$client" 2>/dev/null || true
  wait "$client" 2>/dev/null || true
}

run=$(mktemp -d)
chmod 700 "$run"
telnet_session none
measure telnet "$pid"
plain=$last_pct
end_session

if [[ -n "$console" ]]; then
  telnet_session socket
  # quin-console attached on a pseudo-terminal of its own, its output read and dropped.
  python3 - "$console" "$((seconds + 5))" "$run" <<'PY' &
import os, select, subprocess, sys, time
exe, hold, run = sys.argv[1], float(sys.argv[2]), sys.argv[3]
master, slave = os.openpty()
time.sleep(1)
p = subprocess.Popen([exe], stdin=slave, stdout=slave, stderr=slave,
                     env=dict(os.environ, XDG_RUNTIME_DIR=run), start_new_session=True)
os.close(slave)
end = time.time() + hold
while time.time() < end and p.poll() is None:
    if select.select([master], [], [], 0.5)[0]:
        try:
            os.read(master, 65536)
        except OSError:
            break
p.kill()
PY
  viewer=$!
  measure "telnet, console attached" "$pid"
  attached=$last_pct
  end_session
  kill "$viewer" 2>/dev/null || true
  wait "$viewer" 2>/dev/null || true
  python3 - "$plain" "$attached" <<'PY'
import sys
plain, attached = float(sys.argv[1]), float(sys.argv[2])
ratio = attached / plain if plain > 0 else 0.0
print(f"idle with a console attached: {ratio:.2f} times the idle CPU without one "
      f"(goal <= 1.2: {'met' if ratio <= 1.2 else 'not met'})")
PY
else
  echo "idle: quin-console not built; the attached-console figure is skipped"
fi
rm -rf "$run"
exit 0
