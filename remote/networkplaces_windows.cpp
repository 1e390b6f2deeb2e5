#include "remote/networkplaces_windows.h"

#include "fs/location_owner.h"

namespace tarvok {

std::vector<NetworkPlace> mergedNetworkDevices() { return {}; }

Result<std::vector<NetworkPlace>> GetNetworkShares(const std::string& server) {
    return fail(Error("网络共享的浏览功能尚未提供，无法列出：" + server, &errRemoteUnavailableTag));
}

}  // namespace tarvok
