#!/usr/bin/env bash
# Builds everything and runs every test: the native tests under Wine (ctest), the page's
# unit tests (Vitest) and the page tests in headless Chromium against the real program (its test
# build, which carries the tests' stand-ins: tests/standins).
# At its end it prints how long each phase took.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

phase_names=()
phase_secs=()
phase_start=$SECONDS
phase_done() { # name: the phase that just ended
  phase_names+=("$1")
  phase_secs+=($((SECONDS - phase_start)))
  phase_start=$SECONDS
}
print_phases() {
  local i total=0
  echo "== phase times"
  for i in "${!phase_names[@]}"; do
    printf '  %-14s %5d s\n' "${phase_names[$i]}" "${phase_secs[$i]}"
    total=$((total + phase_secs[i]))
  done
  printf '  %-14s %5d s\n' "total" "$total"
}

bash "$here/scripts/setup.sh"
phase_done set-up
bash "$here/scripts/build.sh"
phase_done build
build="${TARVOK_BUILD_DIR:-$here/build}"

. "$here/scripts/wine-env.sh"
trap 'tarvok_wine_down; print_phases' EXIT
tarvok_wine_up

status=0
echo "== native tests (Wine)"
(cd "$build" && ctest --output-on-failure -j"$(nproc)" --timeout 300) || status=1
phase_done "native tests"

echo "== page unit tests (Vitest)"
(cd "$here/frontend" && npx vitest run) || status=1
phase_done Vitest

if [ -d "$here/tests/page" ] && ls "$here"/tests/page/*.test.mjs >/dev/null 2>&1; then
  echo "== page tests (headless Chromium against Tarvok-test.exe)"
  # The files run in parallel workers, each in a Wine environment of its own (scripts/page-tests.sh):
  # one per core, at most six. Each worker runs its own wine server, X server, program and browser
  # beside the test; on a loaded 8-core machine six took the phase from 22 minutes (one file at a
  # time) to 7, four to 9.
  if [ -z "${TARVOK_PAGE_WORKERS:-}" ]; then
    TARVOK_PAGE_WORKERS=$(nproc)
    [ "$TARVOK_PAGE_WORKERS" -gt 6 ] && TARVOK_PAGE_WORKERS=6
  fi
  export TARVOK_PAGE_WORKERS
  TARVOK_EXE_UNIX="$build/bin/Tarvok-test.exe" bash "$here/scripts/page-tests.sh" || status=1
  phase_done "page tests"
fi
exit $status
