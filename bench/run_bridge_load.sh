#!/usr/bin/env bash
# Builds and runs the bridge load benchmark: N page calls at once (default 100, the median of
# ROUNDS in turns) against the real page server under Wine, and the same N requests against a
# plain threading HTTP server in a process of its own on loopback as the reference in the same
# run. Not a test: CI never runs it.
#   bench/run_bridge_load.sh [N] [ROUNDS]
set -euo pipefail
. "$(dirname "$0")/bench-build.sh"
count="${1:-100}"
rounds="${2:-5}"

tarvok_bench_build bridge_bench

. "$here/scripts/wine-env.sh"
tarvok_wine_up
work="$(mktemp -d)"
cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -n "${server:-}" ] && wait "$server" 2>/dev/null || true
  rm -rf "$work"
  tarvok_wine_down
}
trap cleanup EXIT
mkfifo "$work/in"
"$TARVOK_WINE64" "$build/bin/bridge_bench.exe" <"$work/in" >"$work/out" &
server=$!
exec 3>"$work/in"  # the server runs until this closes
for _ in $(seq 300); do
  grep -q '^http://' "$work/out" 2>/dev/null && break
  sleep 0.1
done
url="$(grep -m1 '^http://' "$work/out" | tr -d '\r')"
[ -n "$url" ] || { echo "the benchmark server did not start" >&2; exit 1; }
python3 "$here/bench/bridge_load.py" "$url" "$count" "$rounds"
