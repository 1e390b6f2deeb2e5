#!/usr/bin/env bash
# Runs one test program under Wine as an unprivileged user, for the tests of what the system
# refuses a user: the test runs go as root here, and root is refused nothing. ctest starts it with
# the program and its arguments inside a run of scripts/wine-env.sh.
#
# As root, the user "nobody" gets a prefix (a copy of the run's template), a HOME, a temporary
# folder and a wine server of its own, all removed at the end; the program's exit code is the
# script's. Run by an unprivileged user already, the program just runs in the run's prefix.
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
. "$here/scripts/wine-env.sh"
[ "$(id -u)" -eq 0 ] || exec "$TARVOK_WINE64" "$@"

user=nobody
group=nogroup
own="$(mktemp -d /tmp/tarvok-unprivileged.XXXXXX)"
as_user() {
  setpriv --reuid="$user" --regid="$group" --clear-groups \
    env -i PATH=/usr/bin:/bin LANG="${LANG:-C.UTF-8}" HOME="$own/home" TMPDIR="$own/tmp" \
    WINEPREFIX="$own/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" "$@"
}
finish() {
  as_user /usr/bin/wineserver -k >/dev/null 2>&1 || true
  as_user /usr/bin/wineserver -w >/dev/null 2>&1 || true
  rm -rf "$own"
}
trap finish EXIT

chmod 755 "$own"
mkdir -p "$own/home" "$own/tmp"
tarvok_make_template
tarvok_copy_prefix "$TARVOK_TEMPLATE" "$own/prefix"
(TARVOK_RUN_DIR="$own" HOME="$own/home" WINEPREFIX="$own/prefix" tarvok_repoint_user_folders "$own")
# Everything becomes the user's but the system files linked from the template (a change of their
# owner would reach the template); those stay root's and readable.
find "$own" \( -type d -o -links 1 \) -exec chown -h "$user:$group" {} +

# The server and the prefix's services start detached, as in tarvok_wine_up: a server started by
# the program would keep the caller's pipes open after the program ends. The server stays a while
# after its last process, not for ever: a run killed before its end leaves no server behind.
as_user /usr/bin/wineserver -p30 >/dev/null 2>&1 </dev/null &
as_user "$TARVOK_WINE64" cmd /c exit >/dev/null 2>&1 </dev/null || true
as_user "$TARVOK_WINE64" "$@"
