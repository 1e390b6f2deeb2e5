// The page bindings of drives, network and remote locations (defined in the
// remote/*_methods.cpp files).
#pragma once
#include <memory>
#include <nlohmann/json.hpp>

namespace tarvok::webshell {
class MethodTable;
}

namespace tarvok {

class WebDavStore;
struct WebDavServer;
void from_json(const nlohmann::ordered_json& j, WebDavServer& s);
void to_json(nlohmann::ordered_json& j, const WebDavServer& s);

class Devices;
class LocalDrives;
// GetDrives (the local drives of `drives`, then the portable devices of `devices`), RenameDrive
void bindDriveMethods(webshell::MethodTable& table, std::shared_ptr<LocalDrives> drives, std::shared_ptr<Devices> devices);
// WebDavServers, WebDavSaveServer, WebDavDeleteServer, WebDavTest over the configured servers.
void bindWebDavMethods(webshell::MethodTable& table, std::shared_ptr<WebDavStore> store);

}  // namespace tarvok
