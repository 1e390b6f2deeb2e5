#!/usr/bin/env bash
# Builds the program and runs the page benchmark of a folder of 3,000 files of 40 types: scrolling
# with and without icons, and how fast a screen fills with icons, in headless Chromium against
# Tarvok.exe under Wine. Not a test.
#   bench/run_page_icons.sh [COUNT] [ROUNDS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARVOK_BUILD_DIR:-$here/build}"
count="${1:-3000}"
dir="/tmp/tarvok-bench-icons-$count"
bash "$here/scripts/build.sh"
have="$( { find "$dir" -mindepth 1 -maxdepth 1 2>/dev/null || true; } | wc -l)"
if [ "$have" -ne "$count" ]; then
  rm -rf "$dir" && mkdir -p "$dir"
  exts=(txt md log csv json xml ini cfg doc docx xls xlsx ppt pptx pdf rtf zip 7z rar tar gz iso exe dll msi bat cmd ps1 js ts py c cpp h go rs mp3 wav mp4 mkv)
  (cd "$dir" && for i in $(seq 1 "$count"); do : > "file $(printf %05d "$i").${exts[$((i % ${#exts[@]}))]}"; done)
fi
# Files written in the last two minutes get no icon from the shell's file information; the files
# of a folder a user opens are older.
find "$dir" -mindepth 1 -maxdepth 1 -exec touch -d '10 minutes ago' {} +
. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap tarvok_wine_down EXIT
TARVOK_EXE_UNIX="$build/bin/Tarvok.exe" node "$here/bench/page_icons.mjs" "$dir" "${2:-3}"
