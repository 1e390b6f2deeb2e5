// The program's build settings: its version, the build stamp and the update server's addresses.
// The version and the server's address are settings of the build (TARVOK_VERSION and
// TARVOK_UPDATE_BASE_URL); the stamp is the time the program itself was linked. A program started in
// test mode (TARVOK_URL_FILE set) takes the server's address from TARVOK_TEST_UPDATE_BASE_URL when
// that is an https address, so tests can point it at a local server of their own.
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

// The update server's address without trailing slashes: `testAddress` in test mode when it is an
// https address, else the build's own `built`.
std::string updateServerAddress(const std::string& built, bool testMode, const std::string& testAddress);

// Set once by the program's generated stamp file before main runs. The stamp stays a value of the
// process on purpose: it is a constant of the linked image (the file is generated when the
// program's inputs change and only the program links it), so it is fixed before any owner exists,
// never changes afterwards, and the test programs, which don't link the file, read "dev".
void setBuildStamp(const char* stamp);

}  // namespace tarvok
