#!/usr/bin/env bash
# Builds the program and runs the page benchmark of the icons in view after a listing: a folder of
# COUNT files of one type against one of COUNT files of 40 types, each against its listing's own
# time, in headless Chromium against Tarvok.exe under Wine. Not a test: CI never runs it.
#   bench/run_page_listicons.sh [COUNT] [ROUNDS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARVOK_BUILD_DIR:-$here/build}"
count="${1:-3000}"
rounds="${2:-4}"
one="/tmp/tarvok-bench-onetype-$count"
many="/tmp/tarvok-bench-icons-$count"
bash "$here/scripts/build.sh"
have="$( { find "$one" -mindepth 1 -maxdepth 1 2>/dev/null || true; } | wc -l)"
if [ "$have" -ne "$count" ]; then
  rm -rf "$one" && mkdir -p "$one"
  (cd "$one" && seq -f "note %05g.txt" 1 "$count" | tr '\n' '\0' | xargs -0 touch)
fi
have="$( { find "$many" -mindepth 1 -maxdepth 1 2>/dev/null || true; } | wc -l)"
if [ "$have" -ne "$count" ]; then
  rm -rf "$many" && mkdir -p "$many"
  exts=(txt md log csv json xml ini cfg doc docx xls xlsx ppt pptx pdf rtf zip 7z rar tar gz iso exe dll msi bat cmd ps1 js ts py c cpp h go rs mp3 wav mp4 mkv)
  (cd "$many" && for i in $(seq 1 "$count"); do : > "file $(printf %05d "$i").${exts[$((i % ${#exts[@]}))]}"; done)
fi
# Files written in the last two minutes get no icon from the shell's file information; the files
# of a folder a user opens are older.
find "$one" "$many" -mindepth 1 -maxdepth 1 -exec touch -d '10 minutes ago' {} +
. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap tarvok_wine_down EXIT
TARVOK_EXE_UNIX="$build/bin/Tarvok.exe" node "$here/bench/page_listicons.mjs" "$one" "$many" "$rounds"
