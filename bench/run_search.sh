#!/usr/bin/env bash
# Builds and runs the search and folder-size benchmark under Wine over a tree of about ENTRIES
# entries (default 200000: 20 folders of 10 folders of files, each file a few bytes). The tree is
# made once on the host side (much faster than through Wine) and reused. Not a test: CI never
# runs it.
#   bench/run_search.sh [ENTRIES]
set -euo pipefail
. "$(dirname "$0")/bench-build.sh"
entries="${1:-200000}"
per=$(( (entries - 220) / 200 ))
fixture="${TARVOK_BENCH_SEARCH:-/tmp/tarvok-bench-search-$entries}"

tarvok_bench_build search_bench

if [ ! -f "$fixture/.complete" ]; then
  rm -rf "$fixture"
  for a in $(seq -w 1 20); do
    for b in $(seq -w 1 10); do
      d="$fixture/top $a/sub $b"
      mkdir -p "$d"
      (cd "$d" && seq -f "File %06g.dat" 1 "$per" | tr '\n' '\0' | xargs -0 -n 2000 sh -c 'for f; do printf 12345678 > "$f"; done' _)
    done
  done
  touch "$fixture/.complete"
fi

. "$here/scripts/wine-env.sh"
tarvok_wine_up
trap tarvok_wine_down EXIT
"$TARVOK_WINE64" "$build/bin/search_bench.exe" "Z:${fixture//\//\\}"
