#!/usr/bin/env bash
# Builds the program and runs the page benchmark of a big folder (default 100000 files) against a
# small one, in headless Chromium against Tarvok.exe under Wine: from the navigation's start to the
# first rows painted, against the listing reply's arrival, ROUNDS rounds (default 3). Not a test:
# CI never runs it.
#   bench/run_page_listdir.sh [COUNT] [ROUNDS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARVOK_BUILD_DIR:-$here/build}"
count="${1:-100000}"
big="/tmp/tarvok-bench-page-$count"
small="/tmp/tarvok-bench-page-small"
bash "$here/scripts/build.sh"
have="$( { find "$big" -mindepth 1 -maxdepth 1 2>/dev/null || true; } | wc -l)"
if [ "$have" -ne "$count" ]; then
  rm -rf "$big" && mkdir -p "$big"
  (cd "$big" && seq -f "Item %06g.txt" 1 "$count" | tr '\n' '\0' | xargs -0 touch)
fi
rm -rf "$small" && mkdir -p "$small" && (cd "$small" && touch a.txt b.txt 文档.docx 图片.png c.md)
. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap tarvok_wine_down EXIT
TARVOK_EXE_UNIX="$build/bin/Tarvok.exe" node "$here/bench/page_listdir.mjs" "$big" "$small" "${2:-3}"
