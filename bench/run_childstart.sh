#!/usr/bin/env bash
# Builds and runs the child-start benchmark under Wine: start-to-exit of Tarvok.exe with one
# helper switch against a minimal program of the same toolchain loading the same system DLLs, in
# the same run (ROUNDS starts of each, default 15). Not a test: CI never runs it.
#   bench/run_childstart.sh [ROUNDS]
set -euo pipefail
. "$(dirname "$0")/bench-build.sh"
tarvok_bench_build childstart_bench
. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap tarvok_wine_down EXIT
"$TARVOK_WINE64" "$build/bin/childstart_bench.exe" "${1:-15}"
