#!/usr/bin/env bash
# Builds and runs the hashing benchmark: a 2 GiB file hashed by the hash companion with each
# algorithm, against `openssl dgst` (MD5, SHA-1, SHA-256, SHA-512) and zlib's crc32 (CRC-32) on
# the same file in the same run, both from the page cache. Prints the best of the rounds and the
# speed ratios (reference time / our time; 1.0 is as fast). Not a test: CI never runs it.
#   bench/run_hash.sh [ROUNDS]
set -euo pipefail
. "$(dirname "$0")/bench-build.sh"
rounds="${1:-3}"
data="${TARVOK_BENCH_HASH:-/tmp/tarvok-bench-hash}"
file="$data/big.bin"

tarvok_bench_build Tarvok
tarvok_bench_build hash_bench
mkdir -p "$data"
if [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" -ne 2147483648 ]; then
  head -c 2147483648 /dev/urandom > "$file"
fi
cat "$file" > /dev/null

now_ms() { date +%s%N | awk '{ printf "%.1f", $1 / 1000000 }'; }
best_of() {  # best_of COMMAND...: the shortest wall time of ROUNDS runs, in ms
  local best="" t0 t1 ms
  for _ in $(seq "$rounds"); do
    t0=$(now_ms); "$@" > /dev/null; t1=$(now_ms)
    ms=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }')
    if [ -z "$best" ] || awk -v a="$ms" -v b="$best" 'BEGIN { exit !(a < b) }'; then best="$ms"; fi
  done
  echo "$best"
}
refs=()
for algo in md5 sha1 sha256 sha512; do refs+=("$algo=$(best_of openssl dgst -"$algo" "$file")"); done
crc_ref() { python3 -c '
import sys, zlib
c = 0
with open(sys.argv[1], "rb") as f:
    while True:
        b = f.read(1 << 20)
        if not b: break
        c = zlib.crc32(b, c)
print("%08x" % c)' "$file"; }
refs+=("crc32=$(best_of crc_ref)")

. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap 'tarvok_wine_down' EXIT
"$TARVOK_WINE64" "$build/bin/hash_bench.exe" "Z:${build//\//\\}\\bin\\Tarvok.exe" "Z:${file//\//\\}" "$rounds" "${refs[@]}"
