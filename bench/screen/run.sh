#!/usr/bin/env bash
# Screen latency on every line kind; see bench_screen.py. Given the build folder.
set -euo pipefail
source "$(dirname "$0")/../lib/tools.sh"
quin=$(tool quin)
mkcfg=$(tool quin-mkcfg)
if [[ -z "$quin" || -z "$mkcfg" ]]; then
  echo "screen: quin not built; skipped"
  exit 0
fi
exec /usr/bin/python3 "$(dirname "$0")/bench_screen.py" "$quin" "$mkcfg"
