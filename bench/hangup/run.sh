#!/usr/bin/env bash
# Hang-up to exit per kind of line; see bench_hangup.py. Given the build folder.
set -euo pipefail
source "$(dirname "$0")/../lib/tools.sh"
quin=$(tool quin)
mkcfg=$(tool quin-mkcfg)
if [[ -z "$quin" || -z "$mkcfg" ]]; then
  echo "hangup: quin not built; skipped"
  exit 0
fi
exec /usr/bin/python3 "$(dirname "$0")/bench_hangup.py" "$quin" "$mkcfg" "$root/samples"
