#!/usr/bin/env bash
# Builds and runs the plug-in page benchmark under Wine: an API route's round trip against a
# bridge call, and a 100 MiB plug-in file against a main-origin file of the same size, in one
# run. Not a test: CI never runs it.
set -euo pipefail
. "$(dirname "$0")/bench-build.sh"
tarvok_bench_build pluginpages_bench
. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap tarvok_wine_down EXIT
"$TARVOK_WINE64" "$build/bin/pluginpages_bench.exe"
