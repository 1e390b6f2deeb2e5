// The settings document, its page methods and the Run entry, against real files in the
// user configuration folder of the test prefix and its real registry.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/file_service.h"
#include "app/app_shell.h"
#include "app/system_settings.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "tests/support/test_support.h"
#include "webshell/window.h"

using namespace tarvok;
using Json = nlohmann::json;

namespace {

// ---- helpers -----------------------------------------------------------------------------

// The shell the settings methods read the main window from.
const AppShell& shell() {
    // One instance serves the whole run: the methods are bound to it once, and tests change its
    // main window through this same const reference.
    static const AppShell s;
    return s;
}

// Binding happens once, in the initialiser of a local static, which C++ runs a single time even
// when two threads arrive together. A SettingsStore made inside a test is a different object from
// the one bound here, but works on the same document.
webshell::MethodTable& table() {
    static webshell::MethodTable t = makeFileServiceTable();
    static const bool bound = (bindSettingsMethods(t, shell(), std::make_shared<SettingsStore>()), true);
    (void)bound;
    return t;
}

// A braced list at the call becomes a JSON array, so {800, 500} passes two arguments and {true}
// passes one.
Result<Json> call(std::string_view name, Json args = Json::array()) {
    const auto* h = table().byId(table().idOf(name));
    if (!h) return fail("not bound: " + std::string(name));
    return (*h)(args);
}

// Uses EXPECT because a fatal assertion can't be used in a function that returns a value. The
// empty string tells SetUp that there is no usable path.
std::string realPath() {
    auto p = settingsPath();
    EXPECT_TRUE(p) << (p ? "" : p.error().message());
    return p ? *p : std::string();
}

// A missing file gives null and a damaged one a discarded value, without an exception; neither
// passes is_object().
Json documentAt(const std::string& path) {
    auto bytes = readFile(path);
    if (!bytes) return Json();
    return Json::parse(*bytes, nullptr, false);
}

// A main window whose maximised state the test sets.
class FakeWindow : public webshell::Window {
public:
    bool maximised = false;
    uint64_t id() const override { return 1; }
    HWND hwnd() const override { return nullptr; }
    webshell::WindowOptions options() const override { return {}; }
    void markHidden(bool) override {}
    void show() override {}
    void hide() override {}
    void focus() override {}
    void close() override {}
    void setSize(int, int) override {}
    void setPosition(int, int) override {}
    void maximise() override { maximised = true; }
    void unminimise() override {}
    // The only answer here that can change between calls; the other queries return fixed or empty
    // values.
    bool isMaximised() const override { return maximised; }
    bool isVisible() const override { return true; }
    webshell::SurfaceCapabilities surfaceCapabilities() const override { return {}; }
    std::string launchUrl() const override { return {}; }
    Status setAddress(const std::string&) override { return {}; }
    void on(Listener) override {}
};

// A reusable meeting point of a fixed number of threads (libstdc++ 12's std::barrier can
// miss a wake-up on this platform and hang).
class Rendezvous {
public:
    explicit Rendezvous(int parties) : parties_(parties) {}
    // The last thread to arrive resets the count, moves to the next generation and wakes the
    // others. With two parties, the first sets the count to 1 and waits; the second brings it to
    // 2, resets it to 0 and steps the generation from 0 to 1.
    void arriveAndWait() {
        std::unique_lock lock(mu_);
        const unsigned long gen = generation_;
        if (++arrived_ == parties_) {
            // Reset under the lock, so the next meeting can begin even before the earlier waiters
            // have woken.
            arrived_ = 0;
            ++generation_;
            cv_.notify_all();
            return;
        }
        // Waits on the generation, not the count, because the count may already belong to the next
        // meeting. A spurious wake-up finds the generation unchanged and goes on waiting.
        cv_.wait(lock, [&] { return generation_ != gen; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    // Must equal the number of threads that take part: with fewer, those that arrive would wait
    // for ever.
    const int parties_;
    int arrived_ = 0;
    unsigned long generation_ = 0;
};

// The Run value as the registry holds it, or nothing when it is absent.
std::optional<std::wstring> runValue() {
    wchar_t buf[2048];
    // The registry call takes the buffer size in bytes, not characters, and writes the size of the
    // data back here.
    DWORD size = sizeof buf;
    LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                              toWide(kProductFolderName).c_str(),
                              RRF_RT_REG_SZ, nullptr, buf, &size);
    // Absence is a normal answer and records no failure. Other errors also return nothing, but
    // fail the expectation below first.
    if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
    EXPECT_EQ(rc, ERROR_SUCCESS);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    // RegGetValueW terminates string data with a null, so the buffer can be read as a plain C
    // string.
    return std::wstring(buf);
}

// Methods work on the real document of the prefix's configuration folder: each test starts
// without one and the earlier content (if any) is put back afterwards.
class SettingsMethods : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = realPath();
        // Stops before anything is removed when the path couldn't be found.
        ASSERT_FALSE(path_.empty());
        if (auto old = readFile(path_)) saved_ = *old;
        removeDocument();
        shell().setMainWindow(nullptr);
    }
    void TearDown() override {
        // A FakeWindow local to the test body is already destroyed at this point, so the shell
        // must drop its pointer to it.
        shell().setMainWindow(nullptr);
        removeDocument();
        if (saved_) writeFileAtomic(path_, *saved_);
        // The Run entry lives in the registry, so removing the document doesn't undo it.
        setAutostart(false);
    }
    void removeDocument() {
        // Removes a tree because the write failure test puts a folder in the document's place.
        test::removeTree(path_);
        // The result is ignored, since there may be no temporary file.
        DeleteFileW(toWide(path_ + ".tmp").c_str());
    }
    Json doc() const { return documentAt(path_); }

    std::string path_;
    // Empty when there was no document before the test; TearDown then writes nothing back. An
    // existing document of zero bytes is held as an empty string and is restored.
    std::optional<std::string> saved_;
};

// ---- the document --------------------------------------------------------------------------

struct DecodeCase {
    const char* label;
    std::optional<std::string> bytes;  // nothing: no file at all
    // The four switches whose expected values aren't the same in all cases; the loop checks the
    // remaining fields against zero or empty.
    bool autoStart, saveWindowSize, autoCheckUpdate, restoreSession;
};

// A missing saveWindowSize or autoCheckUpdate reads as true, a missing autoStart as false. Only
// restoreSession depends on the file itself: without a document it is false, but with one that
// lacks the key, or is empty or damaged, it is true.
TEST(SettingsDocument, MissingKeyRules) {
    SettingsStore store;
    const DecodeCase cases[] = {
        {"no document", std::nullopt, false, true, true, false},
        {"only autoStart", R"({"autoStart": true})", true, true, true, true},
        {"garbage", "garbage", false, true, true, true},
        {"empty file", "", false, true, true, true},
        {"torn document", R"({"autoStart": true, "closeToTray": tr)", false, true, true, true},
        {"not an object", "[1, 2]", false, true, true, true},
        {"stored false kept", R"({"saveWindowSize": false, "autoCheckUpdate": false, "restoreSession": false})",
         false, false, false, false},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so "no document" really finds none and no case reads the
        // file of the one before.
        test::ScratchDir dir("settings");
        const std::string path = settingsPathIn(dir.path());
        if (c.bytes) {
            ASSERT_TRUE(writeFileAtomic(path, *c.bytes));
        }
        SystemSettings s = store.readAt(path);
        EXPECT_EQ(s.autoStart, c.autoStart) << c.label;
        EXPECT_EQ(s.saveWindowSize, c.saveWindowSize) << c.label;
        EXPECT_EQ(s.autoCheckUpdate, c.autoCheckUpdate) << c.label;
        EXPECT_EQ(s.restoreSession, c.restoreSession) << c.label;
        // Everything else is zero or empty in each of these cases.
        EXPECT_FALSE(s.closeToTray) << c.label;
        EXPECT_FALSE(s.defaultFmScopes.has_value()) << c.label;
        EXPECT_EQ(s.winW, 0) << c.label;
        EXPECT_EQ(s.winH, 0) << c.label;
        EXPECT_FALSE(s.winMaximized) << c.label;
        EXPECT_FALSE(s.showWindowHotkeyEnabled) << c.label;
        EXPECT_EQ(s.showWindowHotkey, "") << c.label;
        EXPECT_TRUE(s.shortcuts.empty()) << c.label;
        EXPECT_EQ(s.actionDirMode, "") << c.label;
        EXPECT_TRUE(s.fontSettings.empty()) << c.label;
    }
}

TEST(SettingsDocument, WrongTypedValueReadsAsMissing) {
    // One bad value doesn't spoil its neighbours: winW keeps 1024 while winH falls to 0. The 1 for
    // restoreSession is not converted; true is simply what a missing key gives.
    SystemSettings s = decodeSettings(R"({"closeToTray": "yes", "restoreSession": 1, "winW": 1024, "winH": "x", "winMaximized": null})");
    EXPECT_FALSE(s.closeToTray);
    EXPECT_TRUE(s.restoreSession);
    EXPECT_EQ(s.winW, 1024);
    EXPECT_EQ(s.winH, 0);
    // Numbers beyond the range of int stop at its limits. A plain cast of 1e300 to int would be
    // undefined behaviour.
    EXPECT_EQ(decodeSettings(R"({"winW": 1e300, "winH": -1e300})").winW, INT_MAX);
    EXPECT_EQ(decodeSettings(R"({"winW": 1e300, "winH": -1e300})").winH, INT_MIN);
}

TEST(SettingsDocument, FullRecordRoundTripsInKeyOrder) {
    SettingsStore store;
    test::ScratchDir dir("settings");
    const std::string path = settingsPathIn(dir.path());  // the program's folder doesn't exist yet
    // Values such as saveWindowSize false and winW 1280 differ from what a missing key reads as,
    // so a key lost in writing would show in the final comparison.
    SystemSettings s;
    s.autoStart = true;
    s.saveWindowSize = false;
    s.closeToTray = true;
    s.autoCheckUpdate = false;
    s.restoreSession = true;
    s.defaultFmScopes = std::vector<std::string>{"dirs", "pc"};
    s.winW = 1280;
    s.winH = 720;
    s.winMaximized = true;
    s.showWindowHotkeyEnabled = true;
    s.showWindowHotkey = "Ctrl+Alt+E";
    s.shortcuts["tab.new"] = {"Ctrl+T", "global"};
    s.shortcuts["view.find"] = {"Ctrl+F", "view"};
    s.actionDirMode = "custom";
    // Font settings are carried as raw JSON, nested arrays and nulls included. Their keys come out
    // sorted, with "later" before "size", while the top-level keys follow the program's own order.
    s.fontSettings = Json::parse(R"({"editor": {"family": "等线", "size": 14, "later": [1, {"x": null}]}})");
    ASSERT_TRUE(store.writeAt(path, s));

    const std::string expected = R"({
  "autoStart": true,
  "saveWindowSize": false,
  "closeToTray": true,
  "autoCheckUpdate": false,
  "restoreSession": true,
  "defaultFmScopes": [
    "dirs",
    "pc"
  ],
  "winW": 1280,
  "winH": 720,
  "winMaximized": true,
  "showWindowHotkeyEnabled": true,
  "showWindowHotkey": "Ctrl+Alt+E",
  "shortcuts": {
    "tab.new": {
      "combo": "Ctrl+T",
      "scope": "global"
    },
    "view.find": {
      "combo": "Ctrl+F",
      "scope": "view"
    }
  },
  "actionDirMode": "custom",
  "fontSettings": {
    "editor": {
      "family": "等线",
      "later": [
        1,
        {
          "x": null
        }
      ],
      "size": 14
    }
  }
})";
    // Compares bytes, which also fixes the two-space indent, the unescaped UTF-8 font name and the
    // absence of a final line break.
    EXPECT_EQ(*readFile(path), expected);
    EXPECT_FALSE(pathExists(path + ".tmp"));
    EXPECT_EQ(store.readAt(path), s);
}

TEST(SettingsDocument, EmptyPartsAreLeftOutAndEmptyScopeListKept) {
    SettingsStore store;
    test::ScratchDir dir("settings");
    const std::string path = settingsPathIn(dir.path());
    SystemSettings s = noDocumentSettings();
    // An empty list and no list are separate states: the first must come back as an empty list,
    // the second, set further down, as no value.
    s.defaultFmScopes = std::vector<std::string>{};
    ASSERT_TRUE(store.writeAt(path, s));
    Json doc = documentAt(path);
    ASSERT_TRUE(doc.is_object());
    EXPECT_FALSE(doc.contains("shortcuts"));
    EXPECT_FALSE(doc.contains("actionDirMode"));
    EXPECT_FALSE(doc.contains("fontSettings"));
    EXPECT_EQ(doc["defaultFmScopes"], Json::array());
    EXPECT_EQ(store.readAt(path).defaultFmScopes, std::vector<std::string>{});

    s.defaultFmScopes.reset();
    ASSERT_TRUE(store.writeAt(path, s));
    EXPECT_TRUE(documentAt(path)["defaultFmScopes"].is_null());
    EXPECT_FALSE(store.readAt(path).defaultFmScopes.has_value());
}

// The document is replaced whole: readers running during many writes always see a complete
// document, never the defaults that a torn or missing file gives (which would turn
// "closeToTray" off and make a close quit the program).
TEST(SettingsDocument, ReadersNeverSeeABrokenDocumentDuringWrites) {
    SettingsStore store;
    test::ScratchDir dir("settings");
    const std::string path = settingsPathIn(dir.path());
    // The markers are chosen against the defaults: a torn or missing file would give closeToTray
    // false, winW 0 and no shortcuts, and each of these counts as broken.
    SystemSettings first = noDocumentSettings();
    first.closeToTray = true;
    first.winW = 1000;
    // A longer document makes a partial read more likely, should the write not be whole.
    for (int i = 0; i < 40; ++i) first.shortcuts["action." + std::to_string(i)] = {"Ctrl+Shift+" + std::to_string(i), "global"};
    ASSERT_TRUE(store.writeAt(path, first));

    constexpr int kWrites = 400;
    std::atomic<bool> done{false};
    std::atomic<int> writeFailures{0}, reads{0}, broken{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            // Readers run without pause until the last write is done, so that they overlap as many
            // replacements as possible.
            while (!done.load()) {
                SystemSettings s = store.readAt(path);
                reads.fetch_add(1);
                // The width is only checked from below, because any value from 1000 to 1400 is
                // right while the writer is running.
                if (!s.closeToTray || s.winW < 1000 || s.shortcuts.size() != 40) broken.fetch_add(1);
            }
        });
    for (int i = 1; i <= kWrites; ++i) {
        // The callback changes only winW, so the update has to carry closeToTray and the 40
        // shortcuts over from the document it read.
        auto st = store.updateAt(path, [&](SystemSettings& s) {
            s.winW = 1000 + i;
            return true;
        });
        if (!st) writeFailures.fetch_add(1);
        // Let the readers in between writes at least once in a while.
        if (i % 50 == 0) std::this_thread::yield();
    }
    done.store(true);
    // Every reader must be joined before the counters are judged; destroying a thread that is
    // still joinable would end the program.
    for (auto& t : readers) t.join();
    EXPECT_EQ(writeFailures.load(), 0);
    EXPECT_EQ(broken.load(), 0) << "of " << reads.load() << " reads";
    // Without a single read, a count of zero broken ones would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(store.readAt(path).winW, 1000 + kWrites);
}

// ---- page methods --------------------------------------------------------------------------

TEST_F(SettingsMethods, NoDocumentAnswersDefaults) {
    auto r = call("GetSystemSettings");
    ASSERT_TRUE(r) << r.error().message();
    // The whole answer is compared: empty shortcuts, actionDirMode and fontSettings have no key at
    // all, while the unset scope list appears as null.
    const Json expected = Json::parse(R"({"autoStart": false, "saveWindowSize": true, "closeToTray": false,
        "autoCheckUpdate": true, "restoreSession": false, "defaultFmScopes": null, "winW": 0, "winH": 0,
        "winMaximized": false, "showWindowHotkeyEnabled": false, "showWindowHotkey": ""})");
    EXPECT_EQ(*r, expected);
    EXPECT_FALSE(pathExists(path_)) << "reading must not create the document";
}

TEST_F(SettingsMethods, PathIsInTheRoamingConfigurationFolder) {
    auto dir = userConfigDir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(path_, *dir + "\\" + kProductFolderName + "\\settings.json");
    EXPECT_EQ(std::string(kProductFolderName), "Corvane");
    ASSERT_TRUE(call("SetCloseToTray", {true}));
    // Checked after a save, because the folder need not exist before the first one.
    EXPECT_TRUE(isDirectory(*dir + "\\" + kProductFolderName));
    EXPECT_EQ(doc()["closeToTray"], true);
}

TEST_F(SettingsMethods, EachToggleStoresOnlyItsKey) {
    SettingsStore store;
    const std::pair<const char*, const char*> toggles[] = {
        {"SetSaveWindowSize", "saveWindowSize"}, {"SetCloseToTray", "closeToTray"},
        {"SetAutoCheckUpdate", "autoCheckUpdate"}, {"SetRestoreSession", "restoreSession"},
    };
    for (const auto& [method, key] : toggles) {
        for (bool on : {true, false}) {
            // Each round starts from the same defaults, so the result can't depend on the toggle
            // tried before it.
            ASSERT_TRUE(store.writeAt(path_, noDocumentSettings()));
            Json before = doc();
            auto r = call(method, {on});
            ASSERT_TRUE(r) << method << ": " << r.error().message();
            EXPECT_TRUE(r->is_null()) << method;
            Json after = doc();
            // Changes the one key in the earlier copy and compares whole documents, so a side
            // effect on another key would show. Trying both values means that one of them always
            // differs from the default.
            before[key] = on;
            EXPECT_EQ(after, before) << method << " " << on;
        }
    }
}

TEST_F(SettingsMethods, SaveWindowSize) {
    // Sizes below the minimum are raised to 900 by 600. No main window is set yet, and that counts
    // as not maximised.
    ASSERT_TRUE(call("SaveWindowSize", {800, 500}));
    EXPECT_EQ(doc()["winW"], 900);
    EXPECT_EQ(doc()["winH"], 600);
    EXPECT_EQ(doc()["winMaximized"], false);

    ASSERT_TRUE(call("SaveWindowSize", {1300, 820}));
    EXPECT_EQ(doc()["winW"], 1300);
    EXPECT_EQ(doc()["winH"], 820);

    FakeWindow window;
    window.maximised = true;
    // The shell holds a plain pointer to this local object.
    shell().setMainWindow(&window);
    ASSERT_TRUE(call("SaveWindowSize", {1920, 1080}));
    EXPECT_EQ(doc()["winMaximized"], true);
    EXPECT_EQ(doc()["winW"], 1300) << "a maximised window leaves the size";
    EXPECT_EQ(doc()["winH"], 820);

    // The method asks the window at each call, so changing the field is enough for the size to be
    // stored again.
    window.maximised = false;
    ASSERT_TRUE(call("SaveWindowSize", {1000, 700}));
    EXPECT_EQ(doc()["winMaximized"], false);
    EXPECT_EQ(doc()["winW"], 1000);
}

TEST_F(SettingsMethods, ShortcutOverrides) {
    // The id is trimmed before it is tested, so three spaces count as empty.
    auto blank = call("SetShortcutOverride", {"   ", "Ctrl+K", "global"});
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message(), "快捷键 id 不能为空");
    EXPECT_FALSE(pathExists(path_)) << "a refused override writes nothing";

    auto none = call("GetShortcutOverrides");
    ASSERT_TRUE(none);
    // The answer is a string holding JSON text, not an object, which is why the later answer is
    // parsed before it is compared.
    EXPECT_EQ(*none, "{}");

    // The id, combo and scope are stored trimmed. Otherwise the third call, for "tab.close", would
    // add a second entry instead of replacing this one.
    ASSERT_TRUE(call("SetShortcutOverride", {" tab.close ", " Ctrl+W ", " global "}));
    ASSERT_TRUE(call("SetShortcutOverride", {"view.find", "Ctrl+F", "view"}));
    ASSERT_TRUE(call("SetShortcutOverride", {"tab.close", "Ctrl+Shift+W", "view"}));  // replaces
    auto text = call("GetShortcutOverrides");
    ASSERT_TRUE(text);
    ASSERT_TRUE(text->is_string());
    EXPECT_EQ(Json::parse(text->get<std::string>()),
              Json::parse(R"({"tab.close": {"combo": "Ctrl+Shift+W", "scope": "view"},
                              "view.find": {"combo": "Ctrl+F", "scope": "view"}})"));
    EXPECT_EQ(doc()["shortcuts"], Json::parse(text->get<std::string>()));

    // Reset trims its id as well; an id that isn't stored is accepted and changes nothing.
    ASSERT_TRUE(call("ResetShortcutOverride", {"  view.find "}));
    ASSERT_TRUE(call("ResetShortcutOverride", {"no.such"}));
    EXPECT_EQ(doc()["shortcuts"], Json::parse(R"({"tab.close": {"combo": "Ctrl+Shift+W", "scope": "view"}})"));
    ASSERT_TRUE(call("ResetShortcutOverride", {"tab.close"}));
    EXPECT_FALSE(doc().contains("shortcuts")) << "an empty map is left out";
}

TEST_F(SettingsMethods, ResetWithoutStoredOverridesWritesNothing) {
    ASSERT_TRUE(call("ResetShortcutOverride", {"tab.close"}));
    EXPECT_FALSE(pathExists(path_));

    // A hand-written document (not in the program's layout) stays byte for byte.
    const std::string handWritten = R"({"closeToTray":true,"winW":1111})";
    ASSERT_TRUE(writeFileAtomic(path_, handWritten));
    ASSERT_TRUE(call("ResetShortcutOverride", {"tab.close"}));
    // A rewrite with equal values would still change the spacing and add the missing keys, so the
    // bytes are compared, not the parsed content.
    EXPECT_EQ(*readFile(path_), handWritten);
}

TEST_F(SettingsMethods, ActionDirMode) {
    SettingsStore store;
    EXPECT_EQ(store.actionDirMode(), "builtin") << "no document";
    const std::pair<const char*, const char*> cases[] = {
        {" custom ", "custom"}, {"Custom", "builtin"}, {"custom", "custom"}, {"", "builtin"}, {"elsewhere", "builtin"},
    };
    // Only "custom", after trimming and in exactly this case, is kept; any other text is stored as
    // "builtin". The document holds the resulting mode, not the text given.
    for (const auto& [given, stored] : cases) {
        ASSERT_TRUE(call("SetActionDirMode", {given}));
        EXPECT_EQ(doc()["actionDirMode"], stored) << "'" << given << "'";
        EXPECT_EQ(store.actionDirMode(), stored) << "'" << given << "'";
    }
}

TEST_F(SettingsMethods, UpdateKeepsFontSettingsItDoesNotKnow) {
    const std::string stored = R"({"autoStart": false, "fontSettings": {"ui": {"family": "Segoe UI", "extra": {"a": 1}}},
                                   "unknownKey": 5})";
    ASSERT_TRUE(writeFileAtomic(path_, stored));
    ASSERT_TRUE(call("SetCloseToTray", {true}));
    // The nested "extra" survives because the update passes the font settings through without
    // interpreting them.
    EXPECT_EQ(doc()["fontSettings"], Json::parse(R"({"ui": {"family": "Segoe UI", "extra": {"a": 1}}})"));
    // The update writes the whole record, so the value assumed for a missing key becomes a stored
    // one.
    EXPECT_EQ(doc()["restoreSession"], true) << "a key missing from an older document reads as true";
}

TEST_F(SettingsMethods, SimultaneousTogglesAreBothKept) {
    // Two page calls released at the same moment, many times over: each round both values
    // must be in the document, which a read-modify-write without the lock loses.
    constexpr int kRounds = 60;
    // The two threads meet three times a round: before the calls, after both have returned and
    // after the document was read.
    Rendezvous start(2);
    std::atomic<int> failures{0};
    std::vector<std::pair<bool, bool>> seen;
    auto toggler = [&](const char* method, bool invert) {
        for (int i = 0; i < kRounds; ++i) {
            start.arriveAndWait();
            // The threads set opposite values that swap each round: round 0 gives closeToTray true
            // and autoCheckUpdate false, round 1 the reverse. A lost change therefore leaves the
            // previous round's value, which is wrong for this one.
            bool on = (i % 2 == 0) != invert;
            if (!call(method, {on})) failures.fetch_add(1);
            start.arriveAndWait();
            // Only the thread that isn't inverted reads the document and appends, so seen needs no
            // lock.
            if (!invert) {
                Json d = doc();
                // The fallbacks are the wrong values for this round, so a missing key counts as a
                // lost change.
                seen.emplace_back(d.value("closeToTray", !on), d.value("autoCheckUpdate", on));
            }
            // Keeps the other thread from starting the next round's write while the document is
            // still being read.
            start.arriveAndWait();
        }
    };
    std::thread a(toggler, "SetCloseToTray", false);
    std::thread b(toggler, "SetAutoCheckUpdate", true);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(seen.size(), static_cast<size_t>(kRounds));
    int lost = 0;
    for (int i = 0; i < kRounds; ++i) {
        bool on = i % 2 == 0;
        if (seen[i].first != on || seen[i].second != !on) ++lost;
    }
    EXPECT_EQ(lost, 0) << "rounds where one change was lost";
}

TEST_F(SettingsMethods, WriteFailureIsReturnedAndSkipsTheRunEntry) {
    // A folder in the document's place: the replace fails.
    ASSERT_TRUE(createDirs(path_));
    auto r = call("SetAutoStart", {true});
    EXPECT_FALSE(r);
    // Shows the order inside SetAutoStart: the document is written first, and the registry is left
    // alone when that fails.
    EXPECT_FALSE(runValue().has_value()) << "the Run entry follows only a written document";
    EXPECT_FALSE(call("SetCloseToTray", {true}));
    EXPECT_TRUE(isDirectory(path_));
}

// ---- start with Windows ----------------------------------------------------------------------

TEST_F(SettingsMethods, AutoStartWritesAndRemovesTheRunValue) {
    // The quotes keep a program path with spaces together as one argument in the command line.
    const std::wstring expected = L"\"" + toWide(exePath()) + L"\" --minimized";
    // Clears any entry left from before, so the later checks start from a known state.
    ASSERT_TRUE(setAutostart(false)) << "off when the value is absent";
    EXPECT_FALSE(runValue().has_value());

    ASSERT_TRUE(call("SetAutoStart", {true}));
    EXPECT_EQ(doc()["autoStart"], true);
    // Compares an optional with a string: an absent value is unequal, so no separate check for
    // presence is needed.
    EXPECT_EQ(runValue(), expected);

    ASSERT_TRUE(call("SetAutoStart", {false}));
    EXPECT_EQ(doc()["autoStart"], false);
    EXPECT_FALSE(runValue().has_value());
    EXPECT_TRUE(call("SetAutoStart", {false})) << "removing an absent value is no error";
}

}  // namespace
