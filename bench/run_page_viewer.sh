#!/usr/bin/env bash
# Runs the page benchmark of the image viewer's picture of a 4000 x 3000 JPEG against a bare page
# decoding the same file, in headless Chromium against Tarvok.exe under Wine: the first picture
# after the program's start and the later ones, over STARTS starts of ROUNDS later pictures each,
# the two sides taking turns. Not a test. Pin it to a few cores on a shared machine
# (taskset -c 4-10 bench/run_page_viewer.sh): the program, the browsers and Node inherit it.
#   bench/run_page_viewer.sh [STARTS] [ROUNDS]   (after a build)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARVOK_BUILD_DIR:-$here/build}"
dir="/tmp/tarvok-bench-viewer"
. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap tarvok_wine_down EXIT
if [ ! -f "$dir/big.jpg" ]; then
  mkdir -p "$dir"
  ffmpeg="$here/.deps/media/node_modules/@ffmpeg-installer/win32-x64/ffmpeg.exe"
  "$TARVOK_WINE64" "$ffmpeg" -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=4000x3000 -frames:v 1 -q:v 3 \
    "Z:${dir//\//\\}\\big.jpg"
fi
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); cores: $(taskset -pc $$ | sed 's/.*: //')"
TARVOK_EXE_UNIX="$build/bin/Tarvok.exe" node "$here/bench/page_viewer.mjs" "$dir" "$@"
