// The program's build settings: its version, the build stamp and the update server's addresses.
// The version and the server's address are settings of the build (TARVOK_VERSION and
// TARVOK_UPDATE_BASE_URL); the stamp is the time the program's image was linked.
#pragma once
#include <string>

namespace tarvok {

// "1.3.0" unless the build sets another.
std::string programVersion();
// The build's update server address; empty in a build without an update server.
std::string builtUpdateServer();
// The address `server` (without trailing slashes) + "/latest.json"; empty when there is no server.
std::string releaseManifestUrl(const std::string& server);
// The address `server` (without trailing slashes) + "/plugins/plugins.json"; empty when there is none.
std::string pluginIndexUrl(const std::string& server);

// The time the program's image was linked: four-digit year, month, day, a hyphen, hours and
// minutes ("20261128-1652"). Defined only in the image's generated stamp file, which the program
// and its test build link (the file is written again when the program's inputs change); their
// entry points hand it to the start (ProgramStart::buildStamp).
extern const char kLinkedBuildStamp[];

}  // namespace tarvok
