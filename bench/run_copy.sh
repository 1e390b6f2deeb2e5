#!/usr/bin/env bash
# Builds and runs the copy benchmark under Wine: our copy of one 1 GiB file and of a folder of
# 20,000 files of 4 KiB against CopyFileExW, and a same-volume move of a large tree against
# MoveFileExW, in the same run, the two sides alternating over ROUNDS rounds (at least 3 by
# default) with the source read into the cache before each side. The data is made once on the
# host side and reused. Not a test: CI never runs it. Pin it to a few cores on a shared machine
# (taskset -c 4-7 bench/run_copy.sh): both sides and the wine server inherit the pinning.
#   bench/run_copy.sh [ROUNDS] [file|folder|move ...]
set -euo pipefail
. "$(dirname "$0")/bench-build.sh"
rounds="${1:-3}"
shift || true
data="${TARVOK_BENCH_COPY:-/tmp/tarvok-bench-copy}"
out="$data-out"

tarvok_bench_build copy_bench

mkdir -p "$data"
if [ "$(stat -c %s "$data/big.bin" 2>/dev/null || echo 0)" -ne 1073741824 ]; then
  head -c 1073741824 /dev/urandom > "$data/big.bin"
fi
if [ "$( { find "$data/small" -type f 2>/dev/null || true; } | wc -l)" -ne 20000 ]; then
  rm -rf "$data/small"
  mkdir -p "$data/small"
  head -c $((4096 * 20000)) /dev/urandom | (cd "$data/small" && split -b 4096 -a 5 -d - "file ")
fi
if [ ! -d "$data/tree" ]; then
  mkdir -p "$data/tree"
  for d in $(seq 1 50); do mkdir -p "$data/tree/d$d"; (cd "$data/tree/d$d" && seq -f "f%03g" 1 200 | xargs touch); done
fi
rm -rf "$out"
mkdir -p "$out"

. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap 'tarvok_wine_down; rm -rf "$out"' EXIT
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); cores: $(taskset -pc $$ | sed 's/.*: //')"
"$TARVOK_WINE64" "$build/bin/copy_bench.exe" "Z:${data//\//\\}" "Z:${out//\//\\}" "$rounds" "$@"
