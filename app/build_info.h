// The program's build settings: its version, the build stamp and the update server's addresses.
// The version and the server's address are settings of the build (TARVOK_VERSION and
// TARVOK_UPDATE_BASE_URL); the stamp is the time the program itself was linked.
#pragma once
#include <string>

namespace tarvok {

// "1.3.0" unless the build sets another.
std::string programVersion();
// Four-digit year, month, day, a hyphen, hours and minutes ("20261128-1652"); "dev" in the test
// programs, which are not the program.
std::string buildStamp();
// The build's update server address; empty in a build without an update server.
std::string builtUpdateServer();
// The address `server` (without trailing slashes) + "/latest.json"; empty when there is no server.
std::string releaseManifestUrl(const std::string& server);
// The address `server` (without trailing slashes) + "/plugins/plugins.json"; empty when there is none.
std::string pluginIndexUrl(const std::string& server);

// Set once by the program's generated stamp file before main runs. The stamp stays a value of the
// process on purpose: it is a constant of the linked image (the file is generated when the
// program's inputs change and only the program links it), so it is fixed before any owner exists,
// never changes afterwards, and the test programs, which don't link the file, read "dev".
void setBuildStamp(const char* stamp);

}  // namespace tarvok
