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

std::atomic<const char*>& stampSlot() {
    static std::atomic<const char*> stamp{"dev"};
    return stamp;
}

std::string serverAddress() {
    std::string base = TARVOK_UPDATE_BASE_URL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

}  // namespace

std::string programVersion() { return TARVOK_VERSION; }

std::string buildStamp() { return stampSlot().load(); }

void setBuildStamp(const char* stamp) {
    if (stamp && *stamp) stampSlot().store(stamp);
}

std::string releaseManifestUrl() {
    const std::string base = serverAddress();
    return base.empty() ? std::string() : base + "/latest.json";
}

std::string pluginIndexUrl() {
    const std::string base = serverAddress();
    return base.empty() ? std::string() : base + "/plugins/plugins.json";
}

}  // namespace tarvok
