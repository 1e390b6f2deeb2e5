// The surface's browser profile: what it writes before a browser starts, over what the browser
// itself left in the profile's preferences.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/paths.h"
#include "tests/support/test_support.h"
#include "webshell/browser_profile.h"

using namespace tarvok;
using nlohmann::json;

namespace {

std::string preferencesOf(const test::ScratchDir& dir) { return joinPath(joinPath(dir.path(), "Default"), "Preferences"); }

json readPreferences(const test::ScratchDir& dir) {
    auto text = readFile(preferencesOf(dir));
    EXPECT_TRUE(text) << (text ? "" : text.error().message());
    return text ? json::parse(*text, nullptr, false) : json();
}

// What keeps the browser's tools and bubbles off the window, in the browser's own preference names.
void expectSurfaceSettings(const json& p) {
    EXPECT_EQ(p["credentials_enable_service"], false);
    EXPECT_EQ(p["profile"]["password_manager_enabled"], false);
    EXPECT_EQ(p["autofill"]["profile_enabled"], false);
    EXPECT_EQ(p["autofill"]["credit_card_enabled"], false);
    EXPECT_EQ(p["devtools"]["availability"], 2);
    EXPECT_EQ(p["incognito"]["mode_availability"], 1);
    EXPECT_EQ(p["profile"]["exit_type"], "Normal");
    EXPECT_EQ(p["profile"]["exited_cleanly"], true);
}

}  // namespace

// A profile the browser used: its own preferences stay, a zoom it stored for the page (which would
// zoom the whole interface at every start) and a crashed last exit do not, and settings of ours
// that the browser changed are set again.
TEST(BrowserProfile, KeepsTheBrowsersPreferencesAndDropsStoredZoom) {
    test::ScratchDir dir("profile");
    const json used = {
        {"browser", {{"window_placement", {{"left", 10}, {"top", 20}}}}},
        {"profile", {{"exit_type", "Crashed"}, {"exited_cleanly", false}, {"name", "Person 1"}}},
        {"partition",
         {{"per_host_zoom_levels", {{"x", {{"127.0.0.1", {{"zoom_level", 1.0}}}}}}}, {"default_zoom_level", {{"x", 2.0}}},
          {"other", 1}}},
        {"credentials_enable_service", true},
        {"devtools", "not an object"},
    };
    ASSERT_TRUE(writeFileAtomic(preferencesOf(dir), used.dump()));
    ASSERT_TRUE(webshell::browser::prepareProfile(dir.path()));
    const json p = readPreferences(dir);
    expectSurfaceSettings(p);
    EXPECT_EQ(p["browser"], used["browser"]);
    EXPECT_EQ(p["profile"]["name"], "Person 1");
    EXPECT_EQ(p["partition"], (json{{"other", 1}}));
}

// A new profile folder, and a preferences file that isn't JSON (the browser would throw it away
// too): both get the settings.
TEST(BrowserProfile, NewOrUnreadableProfiles) {
    for (const char* existing : {static_cast<const char*>(nullptr), "{not json", "[1, 2]"}) {
        test::ScratchDir dir("profile");
        const std::string profile = joinPath(dir.path(), "webview-data");
        if (existing) ASSERT_TRUE(writeFileAtomic(joinPath(joinPath(profile, "Default"), "Preferences"), existing));
        ASSERT_TRUE(webshell::browser::prepareProfile(profile)) << (existing ? existing : "(none)");
        auto text = readFile(joinPath(joinPath(profile, "Default"), "Preferences"));
        ASSERT_TRUE(text);
        expectSurfaceSettings(json::parse(*text));
    }
}
