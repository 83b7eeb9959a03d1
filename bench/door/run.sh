#!/usr/bin/env bash
# The door's benchmarks; see bench_door.py. Given the build folder.
set -euo pipefail
build=${1:?build folder}
build=$(cd "$build" && pwd)
quin=$(find "$build" -type f -name quin -perm -u+x | head -n1)
mkcfg=$(find "$build" -type f -name quin-mkcfg -perm -u+x | head -n1)
if [[ -z "$quin" || -z "$mkcfg" ]]; then
  echo "door: quin not built; skipped"
  exit 0
fi
exec /usr/bin/python3 "$(dirname "$0")/bench_door.py" "$quin" "$mkcfg"
