#!/usr/bin/env bash
# Builds and runs the codec thumbnail benchmark under Wine: the fixture decoder run directly
# against GetCodecThumb's path on the same content, and cached thumbnails against reading the
# cache files, the two sides taking turns file by file over ROUNDS rounds. Not a test: CI never
# runs it. Pin it to a few cores on a shared machine (taskset -c 4-7 bench/run_codec.sh).
#   bench/run_codec.sh [COUNT] [ROUNDS]
set -euo pipefail
. "$(dirname "$0")/bench-build.sh"
count="${1:-40}"
rounds="${2:-5}"
tarvok_bench_build codec_bench
data="$(mktemp -d /tmp/tarvok-bench-codec.XXXXXX)"
. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap 'tarvok_wine_down; rm -rf "$data"' EXIT
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); cores: $(taskset -pc $$ | sed 's/.*: //')"
"$TARVOK_WINE64" "$build/bin/codec_bench.exe" "Z:${build//\//\\}\\bin\\fixtures\\codecfix.exe" "Z:${data//\//\\}" "$count" "$rounds"
