#!/usr/bin/env bash
# Builds everything and runs every test: the native tests under Wine (ctest), the page's
# unit tests (Vitest) and the page tests in headless Chromium against the real program.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"
build="${TARVOK_BUILD_DIR:-$here/build}"

. "$here/scripts/wine-env.sh"
trap tarvok_wine_down EXIT
tarvok_wine_up

status=0
echo "== native tests (Wine)"
(cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 300) || status=1

echo "== page unit tests (Vitest)"
(cd "$here/frontend" && npx vitest run) || status=1

if [ -d "$here/tests/page" ] && ls "$here"/tests/page/*.test.mjs >/dev/null 2>&1; then
  echo "== page tests (headless Chromium against Tarvok.exe)"
  export TARVOK_EXE_UNIX="$build/bin/Tarvok.exe"
  (cd "$here/frontend" && node --test --test-concurrency=1 "$here"/tests/page/*.test.mjs) || status=1
fi
exit $status
