#include "tests/standins/test_build_start.h"

#include "app/build_info.h"
#include "base/paths.h"
#include "remote/netprovider_windows.h"
#include "tests/standins/elevation_prompt_stand_in.h"
#include "tests/standins/fake_network_provider_windows.h"
#include "tests/standins/host_mirror_windows.h"
#include "tests/standins/ui_block_windows.h"
#include "transfer/mtpdev_windows.h"
#include "webshell/https_get_windows.h"

namespace tarvok {

namespace {

std::string variable(const char* name) { return envVar(name).value_or(""); }

}  // namespace

std::string updateServerAddress(const std::string& built, bool testMode, const std::string& testAddress) {
    // The test build has no address of its own, so the page tests start it with one of a local
    // index server of theirs. Only a start in test mode (no browser, its launch addresses written
    // to a file) takes it, and only an https address: the checks of the server's certificate stay
    // as they are, the tests trust their own authority.
    return testMode && webshell::isHttpsUrl(testAddress) ? testAddress : built;
}

ProgramStart readTestBuildStart() {
    ProgramStart start = readProgramStart();
    StandIns& s = start.standIns;
    const bool testMode = !start.urlFile.empty();
    if (const std::string state = variable("TARVOK_FAKE_WNET"); !state.empty())
        s.networkProvider = [state] { return fakeNetworkProvider(state); };
    if (const std::string mirrors = variable("TARVOK_DEVICE_MIRROR"); !mirrors.empty())
        s.devices = [mirrors](DeviceDeps& deps) {
            auto listed = hostMirrorsFromFile(mirrors);
            if (!listed) return;
            deps.ops = makeHostMirrorFileOps(std::move(*listed));
            deps.state = makeFixedDeviceState({true, true, true});
        };
    s.updateServer = updateServerAddress(builtUpdateServer(), testMode, variable("TARVOK_TEST_UPDATE_BASE_URL"));
    if (const std::string folder = variable("TARVOK_TEST_ELEVATION_PROMPT"); testMode && !folder.empty())
        s.elevationPrompt = [folder](const std::string& parameters) { return askElevationStandIn(folder, parameters); };
    if (const std::string spans = variable("TARVOK_TEST_BLOCK_UI"); !spans.empty())
        s.instanceStarted = [spans](AppShell shell, std::shared_ptr<hangwatch::Watchdog> watchdog) {
            startUiBlocks(spans, shell, std::move(watchdog));
        };
    return start;
}

}  // namespace tarvok
