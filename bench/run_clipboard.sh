#!/usr/bin/env bash
# Builds and runs the clipboard benchmark under Wine (10,000 paths by default). Not a test.
#   bench/run_clipboard.sh [PATHS] [ROUNDS]
set -euo pipefail
. "$(dirname "$0")/bench-build.sh"
tarvok_bench_build clipboard_bench
. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap tarvok_wine_down EXIT
"$TARVOK_WINE64" "$build/bin/clipboard_bench.exe" "${1:-10000}" "${2:-3}"
