#!/usr/bin/env bash
# dsz's benchmark; see bench_dsz.py. Given the build folder.
set -euo pipefail
build=${1:?build folder}
dsz="$build/dsz/dsz"
if [[ ! -x "$dsz" ]] || ! command -v sz >/dev/null || ! command -v rz >/dev/null; then
  echo "dsz: dsz or lrzsz missing; skipped"
  exit 0
fi
exec /usr/bin/python3 "$(dirname "$0")/bench_dsz.py" "$dsz"
