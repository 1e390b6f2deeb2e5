#!/usr/bin/env bash
# Builds and runs the folder-watching benchmark under Wine: the time from a change in a watched
# folder to the pane's new listing (against the raw change notification's wake-up in the same
# run) and the number of events a burst of 10,000 new files gives. Not a test: CI never runs it.
#   bench/run_dirwatch.sh
set -euo pipefail
. "$(dirname "$0")/bench-build.sh"
tarvok_bench_build dirwatch_bench
fixture="$(mktemp -d /tmp/tarvok-bench-dirwatch.XXXXXX)"
. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap 'tarvok_wine_down; rm -rf "$fixture"' EXIT
"$TARVOK_WINE64" "$build/bin/dirwatch_bench.exe" "Z:${fixture//\//\\}"
