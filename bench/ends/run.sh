#!/usr/bin/env bash
# The session's ends, timed: see bench_ends.py. Given the build folder.
set -euo pipefail
build=${1:?build folder}
build=$(cd "$build" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
quin=$(find "$build" -type f -name quin -perm -u+x | head -n1)
mkcfg=$(find "$build" -type f -name quin-mkcfg -perm -u+x | head -n1)
if [[ -z "$quin" || -z "$mkcfg" ]]; then
  echo "ends: quin not built; skipped"
  exit 0
fi
QUIN="$quin" QUIN_MKCFG="$mkcfg" QUIN_SAMPLES="$root/samples" exec /usr/bin/python3 "$(dirname "$0")/bench_ends.py"
