/*
 * Builds the owners of network drives, LAN hosts and network browsing, and binds them to the names
 * that the page calls. makeNetworkServices comes first, and its result is handed to
 * bindNetworkMethods. The LAN cache has no method of its own here: the browser reaches it through
 * a callback.
 */
#include <winsock2.h>
#include <windows.h>

#include "base/paths.h"
#include "base/event_emitter.h"
#include "gen/remote_events.h"
#include "remote/netdrives_windows.h"
#include "remote/netenum_isolated_windows.h"
#include "remote/netscan.h"
#include "remote/network_services.h"
#include "shell/openpath_windows.h"
#include "webshell/method_table.h"

namespace tarvok {

namespace {

// The system's Network and Sharing Center: control.exe of the system folder.
Status openNetworkAndSharingCenter() {
    // An unset and an empty WINDIR both fall back to the usual folder. The full path below means
    // that control.exe is not looked up by its bare name.
    std::string windows = envVar("WINDIR").value_or(std::string());
    if (windows.empty()) windows = "C:\\Windows";
    const std::string system32 = joinPath(windows, "System32");
    auto started = shellExecuteMaskEx("", joinPath(system32, "control.exe"), "/name Microsoft.NetworkAndSharingCenter",
                                      system32, 0x408);
    if (!started) return fail(std::move(started.error()));
    return {};
}

}  // namespace

std::shared_ptr<NetworkServices> makeNetworkServices(JobAssign assignJob, std::shared_ptr<EventEmitter> events,
                                                     std::function<void()> drivesChanged) {
    auto services = std::make_shared<NetworkServices>();
    NetworkDrives::Options drives;
    // Copied here because the browser options need the same job function; only that last use moves
    // it.
    drives.assignJob = assignJob;
    drives.drivesChanged = std::move(drivesChanged);
    services->drives = std::make_shared<NetworkDrives>(std::move(drives));
    LanHostCache::Options lan;
    lan.diskFile = lanHostsDiskPath();
    services->lanHosts = std::make_shared<LanHostCache>(std::move(lan));
    NetBrowser::Options browse;
    browse.assignJob = std::move(assignJob);
    // The callback shares ownership of the cache, so the cache lives as long as the browser keeps
    // the callback. The call can take as long as a full scan when neither memory nor disk has a
    // recent copy.
    browse.lanHosts = [lan = services->lanHosts] { return lan->hosts(); };
    browse.computersChanged = [events = std::move(events)] {
        // The emitter may be null; the change is then not announced.
        if (events) events->emit(gen::events::netDevicesReady, nullptr);
    };
    services->browser = NetBrowser::create(std::move(browse));
    return services;
}

void bindNetworkMethods(webshell::MethodTable& table, std::shared_ptr<NetworkServices> services) {
    // The handlers below hold their own shares of the owners, so they stay valid after `services`
    // is gone.
    auto drives = services->drives;
    auto browser = services->browser;
    webshell::bindMethod(table, "GetNetworkDrives", [drives] { return drives->list(); });
    webshell::bindMethod(table, "AvailableDriveLetters", [] { return availableDriveLetters(); });
    webshell::bindMethod(table, "MapNetworkDrive",
                         [drives](std::string letter, std::string remote, std::string user, std::string password,
                                  bool persistent) { return drives->map(letter, remote, user, password, persistent); });
    webshell::bindMethod(table, "DisconnectNetworkDrive",
                         [drives](std::string letter) { return drives->disconnect(letter); });
    webshell::bindMethod(table, "GetNetworkComputers", [browser] { return browser->computers(); });
    webshell::bindMethod(table, "GetNetworkShares", [browser](std::string server) { return browser->shares(server); });
    // The braces drop any result of cancel(), so the page gets no value from this method.
    webshell::bindMethod(table, "CancelNetworkEnumerate", [browser] { browser->cancel(); });
    webshell::bindMethod(table, "OpenNetworkAndSharingCenter", [] { return openNetworkAndSharingCenter(); });
}

}  // namespace tarvok
