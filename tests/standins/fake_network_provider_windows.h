// The stand-in network provider of the test build's helper children, which the test build
// switches on with the environment variable TARVOK_FAKE_WNET naming its state file. The state:
//   {"shares": {"\\\\server": ["\\\\server\\share", ...]},   servers compared without letter case
//    "connections": {"X": "\\\\server\\share"},                kept up to date by the stand-in
//    "addResult": 0,                                          a system error code every connection gets
//    "hang": "map" | "disconnect" | "shares",                 that call never returns
//    "calls": [...]}                                          appended: what each call was asked
// A connection asked with CONNECT_UPDATE_PROFILE is remembered in the current user's "Network" key,
// and a cancel with that flag forgets it, as the system does; a password is recorded only as its
// SHA-256 digest.
#pragma once
#include <memory>
#include <string>

#include "remote/netprovider_windows.h"

namespace tarvok {

// The stand-in over a state file (see above).
std::unique_ptr<NetworkProvider> fakeNetworkProvider(std::string stateFile);

}  // namespace tarvok
