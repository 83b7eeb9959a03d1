#!/usr/bin/env bash
# The download benchmark; see bench_download.py. Given the build folder. The driver is the build
# folder's dsz unless QUIN_DSZ names another (QUIN_DSZ= empty: the end-to-end tests' stand-in).
set -euo pipefail
build=${1:?build folder}
build=$(cd "$build" && pwd)
quin=$(find "$build" -type f -name quin -perm -u+x | head -n1)
mkcfg=$(find "$build" -type f -name quin-mkcfg -perm -u+x | head -n1)
dsz=$(find "$build" -type f -name dsz -perm -u+x | head -n1)
if [[ -z "$quin" || -z "$mkcfg" ]] || ! command -v sz >/dev/null || ! command -v rz >/dev/null; then
  echo "download: quin or lrzsz missing; skipped"
  exit 0
fi
if [[ -z "$dsz" && -z "${QUIN_DSZ+set}" ]]; then
  echo "download: dsz not built; skipped"
  exit 0
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
QUIN=$quin QUIN_MKCFG=$mkcfg QUIN_SAMPLES=$root/samples QUIN_DSZ=${QUIN_DSZ-$dsz} \
  exec /usr/bin/python3 "$(dirname "$0")/bench_download.py"
