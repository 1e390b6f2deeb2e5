// Registers the owners of remote locations in the file system's table of location
// owners (WebDAV servers, plug-in locations, the Network folder and bare servers)
// and the drive list's volume labels as the pins' drive names; the program calls
// it once at start-up.
#pragma once
#include <memory>

namespace tarvok {

class WebDavStore;
struct NetworkServices;

// `webdav`: the configured WebDAV servers, whose "webdav://" paths the WebDAV owner serves;
// `network`: the browser that lists the Network folder and a bare server's shares.
void registerRemoteLocations(std::shared_ptr<WebDavStore> webdav, std::shared_ptr<NetworkServices> network);

}  // namespace tarvok
