#!/usr/bin/env bash
# Builds the program and starts it under Wine. With a display, the page opens in the host's
# Chromium; without one, the program runs on a private X display and prints the address
# at which the page can be opened in a browser.
#
# The person's data (the Wine prefix with the program's settings, session, pins, favourites,
# plug-ins and browser profile, and the HOME its user folders lead into) stays from one run to
# the next in TARVOK_DATA_DIR, by default "tarvok" in the user's data folder
# (${XDG_DATA_HOME:-~/.local/share}/tarvok). A start while the program runs hands its arguments to
# the running program, as a second start on Windows does.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" Tarvok
build="${TARVOK_BUILD_DIR:-$here/build}"
data="${TARVOK_DATA_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/tarvok}"
mkdir -p "$data"

. "$here/scripts/wine-env.sh"
# The start that runs the program notes its process id; its prefix, wine server and display serve
# the starts that come while it runs.
running="$data/.running"
holder=$(cat "$running" 2>/dev/null || true)
if [ -n "$holder" ] && [ "$holder" != $$ ] && tr '\0' ' ' <"/proc/$holder/cmdline" 2>/dev/null | grep -q 'scripts/run.sh'; then
  data="$(cd "$data" && pwd -P)"
  export WINEPREFIX="$data/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" HOME="$data/home"
  exec "$TARVOK_WINE64" "$build/bin/Tarvok.exe" "$@"
fi
echo $$ >"$running"
[ -n "${DISPLAY:-}" ] && export TARVOK_KEEP_DISPLAY=1
trap 'tarvok_wine_down; rm -f "$running"' EXIT
tarvok_wine_up_kept "$data"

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
echo "Tarvok keeps its data in $data"
"$TARVOK_WINE64" "$build/bin/Tarvok.exe" "$@"
