#!/usr/bin/env bash
# A received byte's cost beside a displayed byte's; see bench_typing.py. Given the build folder.
set -euo pipefail
source "$(dirname "$0")/../lib/tools.sh"
quin=$(tool quin)
mkcfg=$(tool quin-mkcfg)
if [[ -z "$quin" || -z "$mkcfg" ]]; then
  echo "typing: quin not built; skipped"
  exit 0
fi
exec /usr/bin/python3 "$(dirname "$0")/bench_typing.py" "$quin" "$mkcfg"
