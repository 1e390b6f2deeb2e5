#!/usr/bin/env bash
# Builds and runs the plug-in merge benchmark under Wine: merging a 2,000-file update of which
# 1,900 files are unchanged against copying the 100 changed files. Not a test: CI never runs it.
#   bench/run_market.sh [FILES] [CHANGED]
set -euo pipefail
. "$(dirname "$0")/bench-build.sh"
tarvok_bench_build market_bench
. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap tarvok_wine_down EXIT
"$TARVOK_WINE64" "$build/bin/market_bench.exe" "${1:-2000}" "${2:-100}"
