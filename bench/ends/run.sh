#!/usr/bin/env bash
# The session's ends, timed: see bench_ends.py. Given the build folder.
set -euo pipefail
source "$(dirname "$0")/../lib/tools.sh"
quin=$(tool quin)
mkcfg=$(tool quin-mkcfg)
dsz=$(tool dsz)
if [[ -z "$quin" || -z "$mkcfg" ]]; then
  echo "ends: quin not built; skipped"
  exit 0
fi
QUIN="$quin" QUIN_MKCFG="$mkcfg" QUIN_DSZ="$dsz" QUIN_SAMPLES="$root/samples" exec /usr/bin/python3 "$(dirname "$0")/bench_ends.py"
