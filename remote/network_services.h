// The owners of network drives, the LAN scan and network browsing, made once by the program's
// composition root and handed to the page methods and to the owners of the Network folder and of
// bare server paths.
#pragma once
#include <functional>
#include <memory>

#include "base/event_emitter.h"
#include "base/helper_child_windows.h"

namespace tarvok {

class NetworkDrives;
class LanHostCache;
class NetBrowser;

namespace webshell {
class MethodTable;
}

struct NetworkServices {
    std::shared_ptr<NetworkDrives> drives;
    std::shared_ptr<LanHostCache> lanHosts;
    std::shared_ptr<NetBrowser> browser;
};

class EventEmitter;

// The program's own: children of this executable in the given job, "lanhosts.json" in the user's
// configuration folder, "netDevicesReady" sent to `events` when the shell's computer list changes,
// and `drivesChanged` told when a letter was mapped or disconnected.
std::shared_ptr<NetworkServices> makeNetworkServices(JobAssign assignJob, std::shared_ptr<EventEmitter> events,
                                                     std::function<void()> drivesChanged);

// GetNetworkDrives, AvailableDriveLetters, MapNetworkDrive, DisconnectNetworkDrive,
// GetNetworkComputers, GetNetworkShares, CancelNetworkEnumerate, OpenNetworkAndSharingCenter.
void bindNetworkMethods(webshell::MethodTable& table, std::shared_ptr<NetworkServices> services);

}  // namespace tarvok
