#include "app/build_info.h"

#include <atomic>

#include "base/paths.h"
#include "webshell/https_get_windows.h"
#include "webshell/page_surface.h"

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
    const bool testMode = !webshell::testModeUrlFile().empty();
    return updateServerAddress(TARVOK_UPDATE_BASE_URL, testMode,
                               testMode ? envVar("TARVOK_TEST_UPDATE_BASE_URL").value_or("") : std::string());
}

}  // namespace

std::string updateServerAddress(const std::string& built, bool testMode, const std::string& testAddress) {
    // The test build has no address of its own, so the page tests start the program with one of a
    // local index server of theirs. Only a program in test mode (no browser, its launch addresses
    // written to a file) takes it, and only an https address: the checks of the real server's
    // certificate stay as they are, the tests trust their own authority.
    std::string base = testMode && webshell::isHttpsUrl(testAddress) ? testAddress : built;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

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
