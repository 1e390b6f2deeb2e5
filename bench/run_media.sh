#!/usr/bin/env bash
# Builds and runs the media server benchmark under Wine: a 1 GiB file with byte ranges through the
# media server against a plain loopback server of the same ranges, and a live stream's first bytes
# against ffmpeg's own first output, the sides in turns. Needs the media tools that scripts/setup.sh installs, and about 1.2 GiB of free space in
# the temporary folder. Not a test: CI never runs it.
#   bench/run_media.sh
set -euo pipefail
. "$(dirname "$0")/bench-build.sh"
tarvok_bench_build media_bench
media="$here/.deps/media/node_modules"
ffmpeg="$media/@ffmpeg-installer/win32-x64/ffmpeg.exe"
ffprobe="$media/@ffprobe-installer/win32-x64/ffprobe.exe"
[ -f "$ffmpeg" ] && [ -f "$ffprobe" ] || { echo "ffmpeg/ffprobe missing: run scripts/setup.sh" >&2; exit 1; }
data="$(mktemp -d /tmp/tarvok-bench-media.XXXXXX)"
. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap 'tarvok_wine_down; rm -rf "$data"' EXIT
win() { local p="$1"; echo "Z:${p//\//\\}"; }
"$TARVOK_WINE64" "$build/bin/media_bench.exe" "$(win "$ffmpeg")" "$(win "$ffprobe")" "$(win "$data")"
