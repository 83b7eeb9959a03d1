# Sourced by the benchmarks' run.sh scripts, given the build folder as $1: build is that folder
# as an absolute path, root the source tree's, and tool NAME the build's executable of that name
# (empty when it was not built).
build=$(cd "${1:?build folder}" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tool() { find "$build" -type f -name "$1" -perm -u+x | head -n1; }
