#!/usr/bin/env bash
# Runs one Windows program under the 64-bit Wine loader (ctest's cross-compiling emulator).
exec /usr/lib/wine/wine64 "$@"
