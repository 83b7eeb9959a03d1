#!/usr/bin/env bash
# The download benchmark; see bench_download.py. Given the build folder. The driver is the build
# folder's dsz unless QUIN_DSZ names another (QUIN_DSZ= empty: the end-to-end tests' stand-in).
set -euo pipefail
source "$(dirname "$0")/../lib/tools.sh"
quin=$(tool quin)
mkcfg=$(tool quin-mkcfg)
dsz=$(tool dsz)
if [[ -z "$quin" || -z "$mkcfg" ]] || ! command -v sz >/dev/null || ! command -v rz >/dev/null; then
  echo "download: quin or lrzsz missing; skipped"
  exit 0
fi
if [[ -z "$dsz" && -z "${QUIN_DSZ+set}" ]]; then
  echo "download: dsz not built; skipped"
  exit 0
fi
QUIN=$quin QUIN_MKCFG=$mkcfg QUIN_SAMPLES=$root/samples QUIN_DSZ=${QUIN_DSZ-$dsz} \
  DOWNLOAD_START_ONE=$(tool download-start-one) \
  exec /usr/bin/python3 "$(dirname "$0")/bench_download.py"
