/*
 * Returns the build's macros as strings and keeps the one value set at run time, the stamp, in an
 * atomic pointer.
 */
#include "app/build_info.h"

#include <atomic>

#ifndef TARVOK_VERSION
#define TARVOK_VERSION "1.3.0"
#endif
#ifndef TARVOK_UPDATE_BASE_URL
#define TARVOK_UPDATE_BASE_URL ""
#endif

namespace tarvok {

namespace {

// A function-local static exists by its first use, so a stamp set during another file's static
// initialisation isn't lost.
std::atomic<const char*>& stampSlot() {
    static std::atomic<const char*> stamp{"dev"};
    return stamp;
}

// The server's address followed by `file`, or nothing without a server.
std::string serverFile(std::string server, const char* file) {
    while (!server.empty() && server.back() == '/') server.pop_back();
    // "host//" gives "host/latest.json"; a server of slashes only counts as none.
    return server.empty() ? std::string() : server + file;
}

}  // namespace

std::string programVersion() { return TARVOK_VERSION; }

std::string buildStamp() { return stampSlot().load(); }

void setBuildStamp(const char* stamp) {
    // Only the pointer is stored, so the text must outlive every reader.
    if (stamp && *stamp) stampSlot().store(stamp);
}

std::string builtUpdateServer() { return TARVOK_UPDATE_BASE_URL; }

std::string releaseManifestUrl(const std::string& server) { return serverFile(server, "/latest.json"); }

std::string pluginIndexUrl(const std::string& server) { return serverFile(server, "/plugins/plugins.json"); }

}  // namespace tarvok
