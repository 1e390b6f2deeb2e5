#!/usr/bin/env bash
# Builds and runs the WebDAV benchmark under Wine against the tests' apache2 on a loopback port:
# a served folder of ENTRIES empty files (default 10000), a local file of SIZE MiB (default 1024)
# and a local folder of 1000 files of 4 KiB, each against raw WinHTTP loops, the medians of ROUNDS
# rounds in turns (default 3). Not a test: CI never runs it.
#   bench/run_webdav.sh [ROUNDS] [SIZE_MIB] [ENTRIES]
set -euo pipefail
. "$(dirname "$0")/bench-build.sh"
tarvok_bench_build webdav_bench
. "$here/scripts/wine-env.sh"
tarvok_wine_up
work=$(mktemp -d /tmp/tarvok-davbench.XXXXXX)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
sh "$here/tests/remote/webdav_server.sh" start "$port" pw "$work/start.answer"
read -r pid root < "$work/start.answer"
cleanup() {
  sh "$here/tests/remote/webdav_server.sh" stop "$pid" "$root" "$work/stop.answer" || true
  rm -rf "$work"
  tarvok_wine_down
}
trap cleanup EXIT
mkdir -p "$root/dav/open/bench/list" "$work/data/small"
(cd "$root/dav/open/bench/list" && seq -f "entry-%05g.txt" 1 "${3:-10000}" | xargs touch)
chown -R nobody:nogroup "$root/dav/open/bench"
head -c "$(( ${2:-1024} * 1024 * 1024 ))" /dev/urandom > "$work/data/big.bin"
for i in $(seq 1 1000); do head -c 4096 /dev/urandom > "$work/data/small/f$i.bin"; done
"$TARVOK_WINE64" "$build/bin/webdav_bench.exe" "http://127.0.0.1:$port/open/bench/" "Z:${work//\//\\}\\data" "${1:-3}"
