#!/usr/bin/env bash
# Builds and runs the plug-in market benchmark under Wine: installing a 50 MiB package from a local
# HTTPS index server against a raw WinHTTP download and zlib unpack of it, and merging a 2,000-file
# update of which 1,900 files are unchanged against moving the 100 changed files in (each with a
# backup link) on the merge's number of threads; the medians of ROUNDS rounds in turns. Not a
# test: CI never runs it.
#   bench/run_market.sh [FILES] [CHANGED] [INSTALL_MIB, 0 for the merge alone] [ROUNDS]
set -euo pipefail
. "$(dirname "$0")/bench-build.sh"
tarvok_bench_build market_bench
. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap tarvok_wine_down EXIT
"$TARVOK_WINE64" "$build/bin/market_bench.exe" "${1:-2000}" "${2:-100}" "${3:-50}" "${4:-3}"
