#!/usr/bin/env bash
# Builds and runs the device benchmark under Wine against the device-folder fixture: listing a
# device folder of COUNT items (default 2000), the first open of a 128 MiB device file (its copy
# into the cache, the bytes checked) and a cached read of it, and a copy of FILES files (default
# 500, 256 KiB each) off the device, each against a raw loop of the same shell work, the sides in
# turns. The backing folder is made once on the host side and reused. Not a test.
#   bench/run_device.sh [COUNT] [FILES]
set -euo pipefail
. "$(dirname "$0")/bench-build.sh"
count="${1:-2000}"
files="${2:-500}"
fixture="${TARVOK_BENCH_DEVICE:-/tmp/tarvok-bench-device-$count-$files}"

tarvok_bench_build device_bench
tarvok_bench_build devfolder_fixture

if [ ! -f "$fixture/.ready" ]; then
  rm -rf "$fixture"
  mkdir -p "$fixture/list" "$fixture/copy"
  (cd "$fixture/list" && seq -f "IMG_%05g.JPG" 1 "$count" | xargs -I{} sh -c 'head -c 1000 /dev/zero > "{}"')
  for i in $(seq 1 "$files"); do head -c 262144 /dev/urandom > "$fixture/copy/f$i.bin"; done
  head -c 134217728 /dev/urandom > "$fixture/big.bin"
  touch "$fixture/.ready"
fi

. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap tarvok_wine_down EXIT
"$TARVOK_WINE64" "$build/bin/device_bench.exe" "Z:${fixture//\//\\}"
