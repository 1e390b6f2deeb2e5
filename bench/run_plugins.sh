#!/usr/bin/env bash
# Builds and runs the plug-in benchmark under Wine: ActionList over COUNT plug-ins (default 500)
# against a raw list-and-parse loop, and an action's round trip against starting the fixture
# program directly. Not a test: CI never runs it.
#   bench/run_plugins.sh [COUNT]
set -euo pipefail
. "$(dirname "$0")/bench-build.sh"
count="${1:-500}"
tarvok_bench_build plugins_bench
cmake --build "$build" --target actionfix_fixture
. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap tarvok_wine_down EXIT
fixture="$build/bin/fixtures/actionfix.exe"
"$TARVOK_WINE64" "$build/bin/plugins_bench.exe" "Z:${fixture//\//\\}" "$count"
