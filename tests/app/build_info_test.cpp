// The program's build settings: the update server's address of a program in test mode, and the
// addresses of the release manifest and the plug-in index made from it.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include "app/build_info.h"

using namespace tarvok;

namespace {

// A program in test mode takes a test's own https server address; any other start, and any other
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
    for (const auto& c : cases)
        EXPECT_EQ(updateServerAddress(c.built, c.testMode, c.test), c.want) << c.built << " | " << c.testMode << " | " << c.test;

    // The program's own addresses read the two variables of its environment.
    struct Env {
        const wchar_t* name;
        explicit Env(const wchar_t* n, const wchar_t* value) : name(n) { SetEnvironmentVariableW(n, value); }
        ~Env() { SetEnvironmentVariableW(name, nullptr); }
    };
    const std::string built = pluginIndexUrl();
    {
        Env address(L"TARVOK_TEST_UPDATE_BASE_URL", L"https://127.0.0.1:4433/");
        EXPECT_EQ(pluginIndexUrl(), built);  // not in test mode
        Env testMode(L"TARVOK_URL_FILE", L"C:\\urls.txt");
        EXPECT_EQ(pluginIndexUrl(), "https://127.0.0.1:4433/plugins/plugins.json");
        EXPECT_EQ(releaseManifestUrl(), "https://127.0.0.1:4433/latest.json");
    }
    EXPECT_EQ(pluginIndexUrl(), built);
}

}  // namespace
