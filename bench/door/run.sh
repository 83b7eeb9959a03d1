#!/usr/bin/env bash
# The door's benchmarks; see bench_door.py and bench_flood.py. Given the build folder.
set -euo pipefail
build=${1:?build folder}
build=$(cd "$build" && pwd)
quin=$(find "$build" -type f -name quin -perm -u+x | head -n1)
mkcfg=$(find "$build" -type f -name quin-mkcfg -perm -u+x | head -n1)
if [[ -z "$quin" || -z "$mkcfg" ]]; then
  echo "door: quin not built; skipped"
  exit 0
fi
status=0
/usr/bin/python3 "$(dirname "$0")/bench_door.py" "$quin" "$mkcfg" || status=1
/usr/bin/python3 "$(dirname "$0")/bench_flood.py" "$quin" "$mkcfg" || status=1
exit $status
