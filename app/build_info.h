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
// The update server's address + "/latest.json"; empty in a build without an update server.
std::string releaseManifestUrl();
// The update server's address + "/plugins/plugins.json"; empty in a build without one.
std::string pluginIndexUrl();

// Set once by the program's generated stamp file before main runs.
void setBuildStamp(const char* stamp);

}  // namespace tarvok
