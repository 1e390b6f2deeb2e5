# Sourced by the benchmark scripts: `tarvok_bench_build TARGET` configures the build folder when
# it has not been configured yet and builds the one benchmark target, with TARVOK_JOBS parallel
# compile jobs when set (as scripts/build.sh). Sets `here` (the checkout) and `build` (the build
# folder, TARVOK_BUILD_DIR or build/).
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARVOK_BUILD_DIR:-$here/build}"

tarvok_bench_build() {
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake"
  fi
  cmake --build "$build" -j"${TARVOK_JOBS:-$(nproc)}" --target "$@"
}
