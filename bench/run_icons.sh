#!/usr/bin/env bash
# Builds and runs the icon benchmark under Wine: the icons of a folder of COUNT files (default
# 2000) with 40 extensions through GetIcons, cold (each run in a fresh process, ROUNDS in turns,
# default 3) and warm, against a raw loop of the platform's icon call making the same icon texts
# in the same run. The folder is made once on the host side and reused. Not a test: CI never
# runs it.
#   bench/run_icons.sh [COUNT] [ROUNDS]
set -euo pipefail
. "$(dirname "$0")/bench-build.sh"
count="${1:-2000}"
fixture="${TARVOK_BENCH_ICONS:-/tmp/tarvok-bench-icons-$count}"

tarvok_bench_build icon_bench

have="$( { find "$fixture" -mindepth 1 -maxdepth 1 2>/dev/null || true; } | wc -l)"
if [ "$have" -ne "$count" ]; then
  rm -rf "$fixture"
  mkdir -p "$fixture"
  exts=(txt doc docx xls xlsx ppt pdf jpg png gif bmp zip rar 7z mp3 mp4 avi mkv wav html
        css js json xml ini log csv md cpp h py java exe dll bat cmd reg rtf odt iso tar)
  (cd "$fixture" && for i in $(seq 1 "$count"); do printf 'x' > "file $i.${exts[$((i % 40))]}"; done)
fi

. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap tarvok_wine_down EXIT
"$TARVOK_WINE64" "$build/bin/icon_bench.exe" "Z:${fixture//\//\\}" "${2:-3}"
