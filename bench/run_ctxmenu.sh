#!/usr/bin/env bash
# Builds the program and runs the page benchmark of the context menu (a first-seen file type, a
# cached type and a hanging shell extension, against a plain listing call) in headless Chromium
# against Tarvok.exe under Wine, in a private prefix. Not a test: CI never runs it.
#   bench/run_ctxmenu.sh
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARVOK_BUILD_DIR:-$here/build}"
bash "$here/scripts/build.sh" Tarvok ctxext_fixture
. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap tarvok_wine_down EXIT
TARVOK_EXE_UNIX="$build/bin/Tarvok.exe" node "$here/bench/page_ctxmenu.mjs" "/tmp/tarvok-bench-ctxmenu"
