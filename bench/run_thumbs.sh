#!/usr/bin/env bash
# Builds and runs the thumbnail benchmark under Wine: GetRealThumb over 100 photos of 4000x3000
# against a raw decode, box-average, scale and encode of the same photos on as many threads as
# ours uses (ROUNDS rounds in turns, default 3), then our side alone with 25 and 50 photos to
# show the peak working set staying bounded as the count grows. The photos are made by the
# benchmark on its first run and kept. Not a test: CI never runs it.
#   bench/run_thumbs.sh [COUNT] [ROUNDS]
set -euo pipefail
. "$(dirname "$0")/bench-build.sh"
count="${1:-100}"
rounds="${2:-3}"
data="${TARVOK_BENCH_THUMBS:-/tmp/tarvok-bench-thumbs}"

tarvok_bench_build thumb_bench
mkdir -p "$data"

. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap 'tarvok_wine_down' EXIT
win="Z:${data//\//\\}"
"$TARVOK_WINE64" "$build/bin/thumb_bench.exe" "$win" "$count" both "$rounds"
for n in 25 50; do "$TARVOK_WINE64" "$build/bin/thumb_bench.exe" "$win" "$n" ours; done
