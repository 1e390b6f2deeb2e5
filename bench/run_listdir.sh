#!/usr/bin/env bash
# Builds and runs the ListDir benchmark under Wine: ListDir of a folder of COUNT files (default
# 100000) against a raw FindFirstFileExW loop in the same run. The folder is made once on the host
# side (much faster than through Wine) and reused. Not a test: CI never runs it.
#   bench/run_listdir.sh [COUNT]
set -euo pipefail
. "$(dirname "$0")/bench-build.sh"
count="${1:-100000}"
fixture="${TARVOK_BENCH_LISTDIR:-/tmp/tarvok-bench-listdir-$count}"

tarvok_bench_build listdir_bench

have="$( { find "$fixture" -mindepth 1 -maxdepth 1 2>/dev/null || true; } | wc -l)"
if [ "$have" -ne "$count" ]; then
  rm -rf "$fixture"
  mkdir -p "$fixture"
  (cd "$fixture" && seq -f "Item %06g.txt" 1 "$count" | tr '\n' '\0' | xargs -0 touch)
fi

. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap tarvok_wine_down EXIT
"$TARVOK_WINE64" "$build/bin/listdir_bench.exe" "Z:${fixture//\//\\}" "$count"
