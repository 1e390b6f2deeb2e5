#!/usr/bin/env bash
# Builds and runs the LAN-scan benchmark inside network namespaces of its own (one /24 with three
# answering SMB hosts, bench/netscan_hosts.json, every other address silent): the program's scan
# against a raw loop of the same connections with the same limits (ROUNDS of each, default 5).
# Needs root for the namespaces. Not a test: CI never runs it.
#   bench/run_netscan.sh [ROUNDS]
set -euo pipefail
. "$(dirname "$0")/bench-build.sh"
tarvok_bench_build netscan_bench
TARVOK_NETNS_HOSTS="$here/bench/netscan_hosts.json" \
  bash "$here/tests/netns/netns_run.sh" --wine-exe "$build/bin/netscan_bench.exe" "${1:-5}"
