#!/usr/bin/env bash
# Runs one Windows program under the 64-bit Wine loader: ctest's cross-compiling emulator, and the
# one way the scripts and the page tests start Wine.
#
# Without address-space randomisation (setarch -R; every process Wine starts from it inherits
# that): with it, now and then a new Wine process finds the fixed address of its shared user data
# page taken ("failed to map the shared user data: c0000018") and dies while it starts, and the
# program that started it gets "Internal error" (1359) from CreateProcess: a few test runs in a
# thousand under load; none in as many runs with a fixed layout.
exec setarch "$(uname -m)" -R /usr/lib/wine/wine64 "$@"
