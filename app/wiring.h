// How the program joins its layers at start-up: the file system's event sink (to
// the page server through the host's emitter) and the owners of non-local paths
// in the file system's location table, so that no folder reaches up to one above
// it.
#pragma once
#include <memory>

namespace tarvok {

class WebDavStore;
class CompanionHost;
struct NetworkServices;

// The owners the program makes once and hands to the parts that use them: the page methods bound
// by bindFileService and the location owners registered by wireSubsystems get the same objects.
struct ProgramOwners {
    std::shared_ptr<WebDavStore> webdav;  // "webdav-servers.json" in the product's configuration folder
    std::shared_ptr<CompanionHost> companions;  // the companion children of the page's plug-ins
    std::shared_ptr<NetworkServices> network;  // network drives, the LAN scan and network browsing
};
// Made on first use (bindFileService may run before wireSubsystems).
const ProgramOwners& programOwners();

// Installs everything once; calling it again changes nothing. The entry point calls it before
// any page method can run; tests call it to run the program's own wiring.
void wireSubsystems();

}  // namespace tarvok
