#!/usr/bin/env bash
# The door's benchmarks: bench_door.py (display rates against cat, 16 doors at once, memory of a
# session), bench_flood.py (a caller's flood against bounded memory), callgrind_per_byte.py
# (instructions per displayed byte over TCP, pty and telnet lines), ../idle/idle_doors.py (idle
# CPU of doors at the menu) and ../idle/pss_doors.py (PSS of 100 and of 1,000 idle doors,
# beside the peer's when QUIN_PEER_DOOR names one). Given the build
# folder. Each figure is printed with its goal, met or not met; the script fails only when a
# benchmark could not run.
set -euo pipefail
source "$(dirname "$0")/../lib/tools.sh"
here=$(cd "$(dirname "$0")" && pwd)
quin=$(tool quin)
mkcfg=$(tool quin-mkcfg)
loop=$(tool idle-poll-loop)
floor_static=$(tool startup-floor-static)
floor_dynamic=$(tool startup-floor-dynamic)
if [[ -z "$quin" || -z "$mkcfg" ]]; then
  echo "door: quin not built; skipped"
  exit 0
fi
/usr/bin/python3 "$here/bench_door.py" "$quin" "$mkcfg"
/usr/bin/python3 "$here/bench_flood.py" "$quin" "$mkcfg"
if command -v valgrind >/dev/null; then
  /usr/bin/python3 "$here/callgrind_per_byte.py" "$quin" "$mkcfg" listen --top 30 --runs 5
  for kind in pty telnet; do
    /usr/bin/python3 "$here/callgrind_per_byte.py" "$quin" "$mkcfg" "$kind"
  done
else
  echo "callgrind: valgrind is not installed; skipped"
fi
if [[ -n "$loop" ]]; then
  /usr/bin/python3 "$here/../idle/idle_doors.py" "$quin" "$mkcfg" "$loop" 1 "${IDLE_SECONDS:-30}"
  /usr/bin/python3 "$here/../idle/idle_doors.py" "$quin" "$mkcfg" "$loop" 50 "${IDLE_SECONDS:-30}"
fi
if [[ -n "$floor_static" && -n "$floor_dynamic" ]]; then
  for count in 100 1000; do
    /usr/bin/python3 "$here/../idle/pss_doors.py" "$quin" "$mkcfg" "$floor_static" "$floor_dynamic" \
      "$count" --detail
  done
fi
