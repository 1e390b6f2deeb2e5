#!/usr/bin/env bash
# Builds and runs the hashing benchmark: a 2 GiB file hashed by the hash companion with each
# algorithm, against `openssl dgst` (MD5, SHA-1, SHA-256, SHA-512) and zlib's crc32 (CRC-32) on
# the same file, in rounds in which the two take turns going first (a reference run, then ours,
# for every algorithm in round 1; ours first in round 2; and so on), so that the machine's load
# changes both alike. The file is read before each side, so both find it in the page cache.
# Neither side's figure holds a program start: ours is the companion's request to its reply, the
# child having started on a small warm-up file first; the reference's is its run on the file less
# its run on the same warm-up file just before. Prints the medians and the speed ratio
# (reference time / our time; 1.0 is as fast). Not a test: CI never runs it.
#   bench/run_hash.sh [ROUNDS]
set -euo pipefail
. "$(dirname "$0")/bench-build.sh"
rounds="${1:-3}"
data="${TARVOK_BENCH_HASH:-/tmp/tarvok-bench-hash}"
file="$data/big.bin"
algos=(md5 sha1 sha256 sha512 crc32)

tarvok_bench_build Tarvok hash_bench
mkdir -p "$data"
if [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" -ne 2147483648 ]; then
  head -c 2147483648 /dev/urandom > "$file"
fi
head -c 4096 "$file" > "$data/warmup.bin"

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
ref_once() {  # ref_once ALGO FILE: one run's wall time in ms, its start included
  local t0 t1
  t0=$(now_ms)
  if [ "$1" = crc32 ]; then crc_ref "$2" > /dev/null; else openssl dgst -"$1" "$2" > /dev/null; fi
  t1=$(now_ms)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }'
}
reference() {  # reference ALGO: the run on the file less the run on the warm-up file
  local start whole
  start=$(ref_once "$1" "$data/warmup.bin")
  whole=$(ref_once "$1" "$file")
  awk -v a="$start" -v b="$whole" 'BEGIN { printf "%.1f", b - a }'
}
win() { echo "Z:${1//\//\\}"; }
ours() {
  "$TARVOK_WINE64" "$build/bin/hash_bench.exe" "$(win "$build/bin/Tarvok.exe")" "$(win "$data/warmup.bin")" \
    "$(win "$file")" "$1" | awk '{ print $2 }'
}

. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap 'tarvok_wine_down' EXIT
declare -A refs oursms
for round in $(seq "$rounds"); do
  for algo in "${algos[@]}"; do
    if [ $((round % 2)) -eq 1 ]; then
      cat "$file" > /dev/null; r=$(reference "$algo")
      cat "$file" > /dev/null; o=$(ours "$algo")
    else
      cat "$file" > /dev/null; o=$(ours "$algo")
      cat "$file" > /dev/null; r=$(reference "$algo")
    fi
    refs[$algo]="${refs[$algo]:-} $r"
    oursms[$algo]="${oursms[$algo]:-} $o"
  done
done
med() { tr ' ' '\n' | awk 'NF' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '%-8s %10s %10s %10s %7s   (%s rounds, medians; target: speed at least 0.90)\n' algo 'ref ms' 'ours ms' 'ours MiB/s' ratio "$rounds"
for algo in "${algos[@]}"; do
  r=$(echo "${refs[$algo]}" | med)
  o=$(echo "${oursms[$algo]}" | med)
  awk -v n="$algo" -v r="$r" -v o="$o" -v rr="${refs[$algo]}" -v oo="${oursms[$algo]}" \
    'BEGIN { printf "%-8s %10.0f %10.0f %10.0f %7.2f   (ref%s; ours%s)\n", n, r, o, 2048 / (o / 1000), r / o, rr, oo }'
done
echo "(the reference first in round 1, then the sides in turns)"
for algo in "${algos[@]}"; do
  r=$(echo "${refs[$algo]}" | med)
  o=$(echo "${oursms[$algo]}" | med)
  python3 "$here/bench/bench_result.py" hash "$algo of 2 GiB (speed)" "$(awk -v r="$r" 'BEGIN { print 2048 / (r / 1000) }')" \
    "$(awk -v o="$o" 'BEGIN { print 2048 / (o / 1000) }')" MiB/s "$(awk -v r="$r" -v o="$o" 'BEGIN { print r / o }')" \
    ">= 0.90" "$rounds" "alternating, reference first"
done
