// Network computers and shares: the Network folder's places and a server's
// shares, which the file system lists for the Network folder's class path and
// for bare server paths. Network browsing is not built yet: the Network folder
// has no places, and a server's shares answer with `errRemoteUnavailable`.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/paths.h"  // isBareUNCServer

namespace tarvok {

// One network computer ("\\server") or share ("\\server\share").
struct NetworkPlace {
    std::string name;
    std::string path;
};

template <class Json>
void to_json(Json& j, const NetworkPlace& p) {
    j = Json::object();
    j["name"] = p.name;
    j["path"] = p.path;
}


// The places of the Network folder; never fails, may be empty.
std::vector<NetworkPlace> mergedNetworkDevices();
// The disk shares of a bare server path.
Result<std::vector<NetworkPlace>> GetNetworkShares(const std::string& server);

}  // namespace tarvok
