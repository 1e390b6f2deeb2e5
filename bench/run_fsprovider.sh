#!/usr/bin/env bash
# Builds and runs the provider benchmark under Wine with the test provider: a folder of ENTRIES
# empty files (default 10000) and a file of SIZE MiB (default 1024). Not a test: CI never runs it.
#   bench/run_fsprovider.sh [ROUNDS] [SIZE_MIB] [ENTRIES]
set -euo pipefail
. "$(dirname "$0")/bench-build.sh"
tarvok_bench_build fsprovider_bench
cmake --build "$build" --target fixfs_fixture
. "$here/scripts/wine-env.sh"
tarvok_wine_up
work=$(mktemp -d /tmp/tarvok-fsbench.XXXXXX)
cleanup() {
  rm -rf "$work"
  tarvok_wine_down
}
trap cleanup EXIT
mkdir -p "$work/list"
(cd "$work/list" && seq -f "entry-%05g.txt" 1 "${3:-10000}" | xargs touch)
head -c "$(( ${2:-1024} * 1024 * 1024 ))" /dev/urandom > "$work/big.bin"
"$TARVOK_WINE64" "$build/bin/fsprovider_bench.exe" "Z:${build//\//\\}\\bin\\fixtures\\fixfs.exe" "Z:${work//\//\\}" "${1:-3}"
