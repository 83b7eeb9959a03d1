#!/usr/bin/env bash
# Hang-up to exit per kind of line; see bench_hangup.py. Given the build folder.
set -euo pipefail
build=${1:?build folder}
build=$(cd "$build" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
quin=$(find "$build" -type f -name quin -perm -u+x | head -n1)
mkcfg=$(find "$build" -type f -name quin-mkcfg -perm -u+x | head -n1)
if [[ -z "$quin" || -z "$mkcfg" ]]; then
  echo "hangup: quin not built; skipped"
  exit 0
fi
exec /usr/bin/python3 "$(dirname "$0")/bench_hangup.py" "$quin" "$mkcfg" "$root/samples"
