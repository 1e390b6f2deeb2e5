#!/usr/bin/env bash
# Builds and runs the folder-watching benchmark under Wine: the time from a change in a watched
# folder to the pane's new listing (against the raw change notification's wake-up in the same
# run) and the number of events a burst of 10,000 new files gives; the burst is made on the host
# side (Wine's notifications follow the host file system), timed here. Not a test: CI never runs it.
#   bench/run_dirwatch.sh
set -euo pipefail
. "$(dirname "$0")/bench-build.sh"
tarvok_bench_build dirwatch_bench
fixture="$(mktemp -d /tmp/tarvok-bench-dirwatch.XXXXXX)"
markers="$(mktemp -d /tmp/tarvok-bench-dirwatch-m.XXXXXX)"
. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap 'tarvok_wine_down; rm -rf "$fixture" "$fixture-raw" "$markers"' EXIT
"$TARVOK_WINE64" "$build/bin/dirwatch_bench.exe" "Z:${fixture//\//\\}" "Z:${markers//\//\\}" &
bench=$!
while [ ! -e "$markers/ready" ]; do sleep 0.05; done
start=$(date +%s%N)
(cd "$fixture" && seq -f "burst-%05g" 1 10000 | xargs touch)
end=$(date +%s%N)
touch "$markers/done"
echo "host burst: 10000 files in $(( (end - start) / 1000000 )) ms"
wait "$bench"
