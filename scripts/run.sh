#!/usr/bin/env bash
# Builds the program and starts it under Wine. With a display, the page opens in the host's
# Chromium; without one, the program runs on a private X display and prints the address
# at which the page can be opened in a browser.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" Tarvok
build="${TARVOK_BUILD_DIR:-$here/build}"

. "$here/scripts/wine-env.sh"
# A person's own session keeps its configuration between runs.
export TARVOK_KEEP_RUN=1
[ -n "${DISPLAY:-}" ] && export TARVOK_KEEP_DISPLAY=1
trap tarvok_wine_down EXIT
tarvok_wine_up

if [ -z "${TARVOK_KEEP_DISPLAY:-}" ]; then
  export TARVOK_URL_FILE="$TARVOK_RUN_DIR/page-url.txt"
  : > "$TARVOK_URL_FILE"
  (
    for _ in $(seq 1 300); do
      if [ -s "$TARVOK_URL_FILE" ]; then
        echo "Tarvok is running without a display. Open the page at:"
        head -n 1 "$TARVOK_URL_FILE"
        break
      fi
      sleep 0.2
    done
  ) &
fi
"$TARVOK_WINE64" "$build/bin/Tarvok.exe" "$@"
