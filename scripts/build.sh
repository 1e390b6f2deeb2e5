#!/usr/bin/env bash
# Configures and builds everything: the page, the program (build/bin/Tarvok.exe), its test build
# (build/bin/Tarvok-test.exe) and the native tests.
# With target names as arguments, builds only those (e.g. "Tarvok"). TARVOK_JOBS caps the parallel
# compile jobs (default: one per core).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${TARVOK_BUILD_DIR:-$here/build}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake"
fi
if [ $# -gt 0 ]; then
  cmake --build "$build" -j"${TARVOK_JOBS:-$(nproc)}" --target "$@"
else
  cmake --build "$build" -j"${TARVOK_JOBS:-$(nproc)}"
fi
