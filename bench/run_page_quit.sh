#!/usr/bin/env bash
# Builds the program and measures how long it takes to end after the page's quit, idle and with a
# page call still running, under Wine. Not a test: CI never runs it.
#   bench/run_page_quit.sh [ROUNDS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARVOK_BUILD_DIR:-$here/build}"
bash "$here/scripts/build.sh" Tarvok
. "$here/scripts/wine-env.sh"
tarvok_wine_up
# With a window manager, as a person's desktop has: without one, Wine's desktop waits about 2 s
# for a window manager when the tray icon goes, which would hide what the program itself waits for.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null; tarvok_wine_down' EXIT
TARVOK_EXE_UNIX="$build/bin/Tarvok.exe" node "$here/bench/page_quit.mjs" "${1:-5}"
