#!/usr/bin/env bash
# Runs the benchmark scripts of bench/ (every run_*.sh, or the ones named) one after another and
# writes one table of their figures (benchmark, figure, reference, ours, ratio, target, rounds,
# first side, from the "bench-result" lines each script prints) to stdout and to
# bench/out/TIME/table.txt, with each script's whole output beside it (NAME.log). A script that
# fails or prints no result line gets a row saying so; the others still run. Not a test: CI never
# runs it, and nothing here checks a figure.
#   bash bench/run_all.sh [NAME...]          (NAME: "webdav" for run_webdav.sh)
# TARVOK_BENCH_CPUS pins every script, and so both sides of each figure, to those cores
# (a taskset list, e.g. "8-11"); TARVOK_JOBS caps the compile jobs of the builds the scripts start.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for s in "$here"/bench/run_*.sh; do
    n="${s##*/run_}"
    n="${n%.sh}"
    [ "$n" = all ] || names+=("$n")
  done
fi
for n in "${names[@]}"; do
  [ -f "$here/bench/run_$n.sh" ] || { echo "no benchmark script bench/run_$n.sh" >&2; exit 2; }
done
out="$here/bench/out/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out"
: > "$out/runs.tsv"
pin=()
[ -n "${TARVOK_BENCH_CPUS:-}" ] && pin=(taskset -c "$TARVOK_BENCH_CPUS")
for n in "${names[@]}"; do
  load="$(cut -d' ' -f1-3 /proc/loadavg)"
  echo "== $n (load average $load)" >&2
  start=$(date +%s)
  "${pin[@]}" bash "$here/bench/run_$n.sh" </dev/null >"$out/$n.log" 2>&1
  code=$?
  printf '%s\t%s\t%s\t%s\n' "$n" "$code" "$(( $(date +%s) - start ))" "$load" >>"$out/runs.tsv"
done
python3 "$here/bench/bench_result.py" table "$out" | tee "$out/table.txt"
echo "(in $out)" >&2
