#!/usr/bin/env bash
# The caller flood; see bench_flood.py. Given the build folder.
set -euo pipefail
build=${1:?build folder}
build=$(cd "$build" && pwd)
quin=$(find "$build" -type f -name quin -perm -u+x | head -n1)
mkcfg=$(find "$build" -type f -name quin-mkcfg -perm -u+x | head -n1)
if [[ -z "$quin" || -z "$mkcfg" ]]; then
  echo "flood: quin not built; skipped"
  exit 0
fi
exec /usr/bin/python3 "$(dirname "$0")/bench_flood.py" "$quin" "$mkcfg"
