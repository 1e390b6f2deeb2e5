// The Network folder's computers and a server's shares. The computers come from the shell's own
// Network folder (merged with the LAN scan's hosts by the browser, netenum_isolated_windows.h), a
// server's disk shares from the network provider's enumeration. Both slow enumerations are the
// work of the "--netenum-child" helper child; they run in this process only when that child
// cannot be started.
#pragma once
#include <string>
#include <vector>

#include "remote/network_place.h"

namespace tarvok {

class NetworkProvider;

// The folder items of the shell's Network folder (without the whole network's item), computers
// ("\\...") first, each group by lower-cased name; empty when the shell cannot list it. Every call
// into the shell folder and its enumerator goes through the guarded call.
std::vector<NetworkPlace> listNetworkComputers();
// The disk shares of "\\server" (a trailing "\" is ignored), by lower-cased name; empty for a
// text that is not a server path or when the enumeration cannot be opened.
std::vector<NetworkPlace> listNetworkShares(NetworkProvider& provider, const std::string& server);

// The Network folder's entries: the shell computers in their order (trailing "\" dropped, each
// path once, a missing name made from the path), then the LAN hosts whose name is no shell
// computer's host name.
std::vector<NetworkPlace> mergeNetworkPlaces(const std::vector<NetworkPlace>& computers,
                                             const std::vector<NetworkPlace>& lanHosts);

// The helper role "--netenum-child <kind> [server]": prints one JSON array of {name, path} and a
// line feed on standard output; "shares" lists the server's shares through `provider`, any other
// kind the Network folder. Exit code 0 (1 only when the list cannot be encoded).
int netEnumChildRole(const std::vector<std::string>& args, NetworkProvider& provider);

}  // namespace tarvok
