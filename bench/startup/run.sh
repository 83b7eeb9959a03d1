#!/usr/bin/env bash
# Exec to the first byte of the sign-on; see bench_startup.py. Given the build folder.
set -euo pipefail
source "$(dirname "$0")/../lib/tools.sh"
quin=$(tool quin)
mkcfg=$(tool quin-mkcfg)
if [[ -z "$quin" || -z "$mkcfg" || -z "$(tool startup-first-byte)" ]]; then
  echo "startup: quin or the timer not built; skipped"
  exit 0
fi
exec /usr/bin/python3 "$(dirname "$0")/bench_startup.py" "$quin" "$mkcfg" "$(tool startup-first-byte)" \
  "$(tool startup-floor-static)" "$(tool startup-floor-dynamic)" "$(tool startup-cxx)"
