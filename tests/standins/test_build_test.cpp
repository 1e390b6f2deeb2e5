// The starts of the program and of its test build: the update server of a start in test mode,
// with the addresses of the release manifest and the plug-in index made from it, and which of the
// environment's switches each start takes.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include "app/build_info.h"
#include "tests/standins/test_build_start.h"

using namespace tarvok;

namespace {

struct Env {
    const wchar_t* name;
    explicit Env(const wchar_t* n, const wchar_t* value) : name(n) { SetEnvironmentVariableW(n, value); }
    ~Env() { SetEnvironmentVariableW(name, nullptr); }
};

// A start in test mode takes a test's own https server address; any other start, and any other
// kind of address, keeps the build's.
TEST(PluginIndexAddress, ATestAddressCountsOnlyInTestModeAndOnlyOverHttps) {
    struct Case {
        const char* built;
        bool testMode;
        const char *test, *want;
    } cases[] = {{"", false, "https://127.0.0.1:4433", ""},
                 {"https://up.example/", false, "https://127.0.0.1:4433", "https://up.example"},
                 {"", true, "https://127.0.0.1:4433//", "https://127.0.0.1:4433"},
                 {"https://up.example", true, "HTTPS://127.0.0.1:4433/base", "HTTPS://127.0.0.1:4433/base"},
                 {"", true, "http://127.0.0.1:4433", ""},
                 {"https://up.example", true, "ftp://127.0.0.1/", "https://up.example"},
                 {"", true, "127.0.0.1:4433", ""},
                 {"", true, "https://", ""},
                 {"https://up.example", true, "", "https://up.example"}};
    for (const auto& c : cases) {
        const std::string server = updateServerAddress(c.built, c.testMode, c.test);
        const std::string want = c.want;
        EXPECT_EQ(pluginIndexUrl(server), want.empty() ? "" : want + "/plugins/plugins.json")
            << c.built << " | " << c.testMode << " | " << c.test;
        EXPECT_EQ(releaseManifestUrl(server), want.empty() ? "" : want + "/latest.json")
            << c.built << " | " << c.testMode << " | " << c.test;
    }
}

// The program's own start takes test mode from the environment and nothing else; the test build's
// takes each stand-in's switch, the test server and the elevation prompt only in test mode.
TEST(ProgramStart, OnlyTheTestBuildTakesTheStandInsOfItsEnvironment) {
    Env network(L"TARVOK_FAKE_WNET", L"C:\\wnet.json");
    Env devices(L"TARVOK_DEVICE_MIRROR", L"C:\\mirror.json");
    Env server(L"TARVOK_TEST_UPDATE_BASE_URL", L"https://127.0.0.1:4433/");
    Env prompt(L"TARVOK_TEST_ELEVATION_PROMPT", L"C:\\prompt");
    Env blocks(L"TARVOK_TEST_BLOCK_UI", L"4000");
    for (const bool testMode : {false, true}) {
        SCOPED_TRACE(testMode ? "in test mode" : "without test mode");
        Env urls(L"TARVOK_URL_FILE", testMode ? L"C:\\urls.txt" : nullptr);

        const ProgramStart own = readProgramStart();
        EXPECT_EQ(own.urlFile, testMode ? "C:\\urls.txt" : "");
        EXPECT_FALSE(own.standIns.networkProvider);
        EXPECT_FALSE(own.standIns.devices);
        EXPECT_EQ(own.standIns.updateServer, "");
        EXPECT_FALSE(own.standIns.elevationPrompt);
        EXPECT_FALSE(own.standIns.instanceStarted);

        const ProgramStart test = readTestBuildStart();
        EXPECT_EQ(test.urlFile, own.urlFile);
        EXPECT_TRUE(test.standIns.networkProvider);
        EXPECT_TRUE(test.standIns.devices);
        EXPECT_EQ(test.standIns.updateServer, testMode ? "https://127.0.0.1:4433/" : builtUpdateServer());
        EXPECT_EQ(bool(test.standIns.elevationPrompt), testMode);
        EXPECT_TRUE(test.standIns.instanceStarted);
    }
}

}  // namespace
