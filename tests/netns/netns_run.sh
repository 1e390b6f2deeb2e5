#!/usr/bin/env bash
# Runs a command inside network namespaces of its own, so that anything it scans or browses can
# reach nothing but the test's own hosts:
#   the program's namespace: its loopback and one end of a veth pair, 10.213.7.1/24;
#   the LAN namespace across the veth: the hosts of hosts.json (lan_hosts.mjs) on their addresses.
# The command runs in the program's namespace with a Wine environment started there (a wine
# server, its services and a display of its own: the services of a wine server started outside
# would list the machine's real interfaces to the program).
#
# Usage: netns_run.sh [--wine-exe] <command> [args...]
#   --wine-exe: the command is a Windows program, run with the 64-bit Wine loader.
# The command's environment gets TARVOK_NETNS=1 and TARVOK_NETNS_SELF=10.213.7.1.
# Exit code: the command's; 77 (a skip) with a message when namespaces cannot be made here.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"

wine_exe=
if [ "${1:-}" = "--wine-exe" ]; then wine_exe=1; shift; fi
[ $# -gt 0 ] || { echo "usage: netns_run.sh [--wine-exe] <command> [args...]" >&2; exit 2; }

skip() { echo "SKIP: $* (the network tests run only inside namespaces they make themselves)"; exit 77; }
[ "$(id -u)" = 0 ] || skip "not root: network namespaces cannot be made"
command -v ip >/dev/null || skip "no ip command (iproute2)"
command -v node >/dev/null || skip "no node for the LAN hosts"

tag="tv$$"
app="${tag}a"
lan="${tag}l"
work="$(mktemp -d /tmp/tarvok-netns.XXXXXX)"
hosts_pid=

cleanup() {
  [ -n "$hosts_pid" ] && kill "$hosts_pid" 2>/dev/null
  ip netns del "$app" 2>/dev/null
  ip netns del "$lan" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$app" 2>/dev/null || skip "ip netns add failed"
ip netns add "$lan" 2>/dev/null || skip "ip netns add failed"
ip link add "${tag}x" type veth peer name "${tag}y" 2>/dev/null || skip "no veth pair"
ip link set "${tag}x" netns "$app"
ip link set "${tag}y" netns "$lan"
ip -n "$app" link set lo up
ip -n "$lan" link set lo up
ip -n "$app" addr add 10.213.7.1/24 dev "${tag}x"
ip -n "$app" link set "${tag}x" up
ip -n "$lan" link set "${tag}y" up

spec="${TARVOK_NETNS_HOSTS:-$here/hosts.json}"
for addr in $(node -e 'for (const h of JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"))) console.log(h.addr)' "$spec"); do
  ip -n "$lan" addr add "$addr/24" dev "${tag}y"
done

# The program's namespace must hold exactly its loopback and its veth end.
links=$(ip -n "$app" -o link show | awk -F': ' '{print $2}' | sed 's/@.*//' | sort | tr '\n' ' ')
want=$(printf '%s\n' lo "${tag}x" | sort | tr '\n' ' ')
[ "$links" = "$want" ] || { echo "netns_run: unexpected interfaces in $app: $links" >&2; exit 1; }

ip netns exec "$lan" node "$here/lan_hosts.mjs" "$spec" "$work/ready" >"$work/hosts.log" 2>&1 &
hosts_pid=$!
for _ in $(seq 1 200); do
  [ -e "$work/ready" ] && break
  kill -0 "$hosts_pid" 2>/dev/null || break
  sleep 0.05
done
[ -e "$work/ready" ] || { echo "netns_run: the LAN hosts did not start" >&2; cat "$work/hosts.log" >&2; exit 1; }

ip netns exec "$app" env TARVOK_NETNS=1 TARVOK_NETNS_SELF=10.213.7.1 TARVOK_NETNS_WINE_EXE="$wine_exe" \
  bash -c '
    . "$0/scripts/wine-env.sh"
    unset TARVOK_KEEP_DISPLAY TARVOK_RUN_DIR
    tarvok_wine_up >/dev/null 2>&1 || { echo "netns_run: Wine did not start in the namespace" >&2; exit 1; }
    if [ -n "$TARVOK_NETNS_WINE_EXE" ]; then "$TARVOK_WINE64" "$@"; else "$@"; fi
    rc=$?
    tarvok_wine_down
    exit $rc
  ' "$root" "$@"
