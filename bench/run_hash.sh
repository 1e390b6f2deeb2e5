#!/usr/bin/env bash
# Builds and runs the hashing benchmark: a 2 GiB file hashed by the hash companion with each
# algorithm, against `openssl dgst` (MD5, SHA-1, SHA-256, SHA-512) and zlib's crc32 (CRC-32) on
# the same file, both from the page cache, in alternating turns (a reference run, then ours, for
# every algorithm in every round), so that the machine's load changes both alike. Prints the best
# time of each and the speed ratio (reference time / our time; 1.0 is as fast). Not a test: CI
# never runs it.
#   bench/run_hash.sh [ROUNDS]
set -euo pipefail
. "$(dirname "$0")/bench-build.sh"
rounds="${1:-3}"
data="${TARVOK_BENCH_HASH:-/tmp/tarvok-bench-hash}"
file="$data/big.bin"
algos=(md5 sha1 sha256 sha512 crc32)

tarvok_bench_build Tarvok
tarvok_bench_build hash_bench
mkdir -p "$data"
if [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" -ne 2147483648 ]; then
  head -c 2147483648 /dev/urandom > "$file"
fi
head -c 4096 "$file" > "$data/warmup.bin"
cat "$file" > /dev/null

now_ms() { date +%s%N | awk '{ printf "%.1f", $1 / 1000000 }'; }
crc_ref() { python3 -c '
import sys, zlib
c = 0
with open(sys.argv[1], "rb") as f:
    while True:
        b = f.read(1 << 20)
        if not b: break
        c = zlib.crc32(b, c)
print("%08x" % c)' "$1"; }
reference() {  # reference ALGO: one run's wall time in ms
  local t0 t1
  t0=$(now_ms)
  if [ "$1" = crc32 ]; then crc_ref "$file" > /dev/null; else openssl dgst -"$1" "$file" > /dev/null; fi
  t1=$(now_ms)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }'
}
win() { echo "Z:${1//\//\\}"; }

. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap 'tarvok_wine_down' EXIT
declare -A best_ref best_ours
for round in $(seq "$rounds"); do
  for algo in "${algos[@]}"; do
    ref=$(reference "$algo")
    ours=$("$TARVOK_WINE64" "$build/bin/hash_bench.exe" "$(win "$build/bin/Tarvok.exe")" "$(win "$data/warmup.bin")" \
      "$(win "$file")" "$algo" | awk '{ print $2 }')
    if [ -z "${best_ref[$algo]:-}" ] || awk -v a="$ref" -v b="${best_ref[$algo]}" 'BEGIN { exit !(a < b) }'; then best_ref[$algo]=$ref; fi
    if [ -z "${best_ours[$algo]:-}" ] || awk -v a="$ours" -v b="${best_ours[$algo]}" 'BEGIN { exit !(a < b) }'; then best_ours[$algo]=$ours; fi
  done
done
printf '%-8s %10s %10s %10s %7s\n' algo 'ref ms' 'ours ms' 'ours MB/s' ratio
for algo in "${algos[@]}"; do
  awk -v n="$algo" -v r="${best_ref[$algo]}" -v o="${best_ours[$algo]}" \
    'BEGIN { printf "%-8s %10.0f %10.0f %10.0f %7.2f\n", n, r, o, 2048 / (o / 1000), r / o }'
done
