#!/usr/bin/env bash
# Builds and runs the codec thumbnail benchmark under Wine: the fixture decoder run directly
# against GetCodecThumb's path on the same content, and cached thumbnails against reading the
# cache files. Not a test: CI never runs it.
#   bench/run_codec.sh [COUNT]
set -euo pipefail
. "$(dirname "$0")/bench-build.sh"
count="${1:-40}"
tarvok_bench_build codec_bench
data="$(mktemp -d /tmp/tarvok-bench-codec.XXXXXX)"
. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap 'tarvok_wine_down; rm -rf "$data"' EXIT
"$TARVOK_WINE64" "$build/bin/codec_bench.exe" "Z:${build//\//\\}\\bin\\fixtures\\codecfix.exe" "Z:${data//\//\\}" "$count"
