// System-wide hotkeys against the real RegisterHotKey of Wine: the combination grammar (with the
// page's key names), the page's list, presses reported as events, a combination another process
// holds, and the registration again after a wake from sleep (a real WM_POWERBROADCAST through
// the window procedure of a real window).
#include <gtest/gtest.h>

#include <mutex>

#include "app/globalhotkey_windows.h"
#include "app/resizeoutline_windows.h"
#include "app/system_settings.h"
#include "base/paths.h"
#include "base/text.h"
#include "tests/app/window_fixture.h"

using namespace tarvok;

namespace {

// Quotes keep a path with spaces in one argument. Nothing is escaped, so the text must hold no
// quote and must not end in a backslash; the exe, marker and release paths used here meet that.
std::wstring quotedArg(const std::string& s) { return L"\"" + toWide(s) + L"\""; }

// Another process holding a combination until the holder goes out of scope.
class HeldHotkey {
public:
    // Starts hotkey_holder.exe and returns once it has answered through the marker file. held_
    // stays false if the process cannot start, ends without an answer, answers anything but "1",
    // or stays silent for about ten seconds (1000 waits of 10 ms), so tests check held() before
    // relying on the combination.
    HeldHotkey(unsigned mods, unsigned vk) {
        static int seq = 0;
        // The process id keeps parallel test runs apart, the counter keeps apart several holders
        // within one run.
        const std::string base = tempDir() + "\\hk-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++seq);
        marker_ = base + ".held";
        release_ = base + ".release";
        // Process ids are reused, so files of an earlier run may carry the same names. A leftover
        // marker would be read as the answer before the new holder had tried anything.
        DeleteFileW(toWide(marker_).c_str());
        DeleteFileW(toWide(release_).c_str());
        const std::string exe = exeDir() + "\\hotkey_holder.exe";
        std::wstring cmd = quotedArg(exe) + L" " + std::to_wstring(mods) + L" " + std::to_wstring(vk) + L" " + quotedArg(marker_) +
                           L" " + quotedArg(release_);
        STARTUPINFOW si{};
        si.cb = sizeof si;
        // CreateProcessW may write into its command line buffer, hence the mutable cmd.data()
        // instead of a constant string.
        if (!CreateProcessW(toWide(exe).c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_)) return;
        for (int i = 0; i < 1000; ++i) {
            std::string m = readMarker();
            if (!m.empty()) {
                held_ = m == "1";
                return;
            }
            // This wait is both the pause between two looks at the marker and the early way out
            // when the holder dies. pi_ stays filled in, so release() still closes the handles.
            if (WaitForSingleObject(pi_.hProcess, 10) == WAIT_OBJECT_0) return;
        }
    }
    ~HeldHotkey() { release(); }
    // Runs at most once per started process: pi_ is zeroed at the end, so the destructor does
    // nothing after an explicit call. It also returns at once if the process never started.
    void release() {
        if (!pi_.hProcess) return;
        // The file is closed without a byte written; its appearance alone is the signal to let go.
        HANDLE f = CreateFileW(toWide(release_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
        // Windows drops a process's hotkeys when it ends, so after this wait the combination can
        // be registered again. The files are deleted only afterwards, so that the holder does not
        // miss the signal.
        WaitForSingleObject(pi_.hProcess, 10000);
        CloseHandle(pi_.hProcess);
        CloseHandle(pi_.hThread);
        pi_ = {};
        DeleteFileW(toWide(marker_).c_str());
        DeleteFileW(toWide(release_).c_str());
    }
    bool held() const { return held_; }

private:
    // Returns the first byte, or an empty string while the file is absent, still empty or still
    // open for writing, since the share mode admits only other readers. The constructor takes an
    // empty result as "not yet" and asks again.
    std::string readMarker() const {
        HANDLE f = CreateFileW(toWide(marker_).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE) return {};
        char c = 0;
        DWORD n = 0;
        ReadFile(f, &c, 1, &n, nullptr);
        CloseHandle(f);
        return n ? std::string(1, c) : std::string();
    }
    PROCESS_INFORMATION pi_{};
    std::string marker_, release_;
    bool held_ = false;
};

// Whether this process could take the combination itself right now (it is free).
bool comboFree(unsigned mods, unsigned vk) {
    // A null window ties the registration to the calling thread. Registration fails for a
    // combination any other thread holds, including the slots' threads in this same process, so
    // the probe sees the registry's own hotkeys too. Undoing it at once keeps the probe from
    // blocking the next one.
    if (!RegisterHotKey(nullptr, 0xBEEF, mods, vk)) return false;
    UnregisterHotKey(nullptr, 0xBEEF);
    return true;
}

// Presses are handled on the slots' own threads while the test thread counts, so both sides take
// the mutex. The emitter captures this, so the object must stay in place while anything can still
// emit.
struct Events {
    std::mutex mu;
    std::vector<std::pair<std::string, nlohmann::json>> seen;
    std::shared_ptr<EventEmitter> emitter = emitterOf([this](const std::string& n, const nlohmann::json& d) {
        std::lock_guard lock(mu);
        seen.emplace_back(n, d);
    });
    size_t count(const std::string& name, const std::string& id) {
        std::lock_guard lock(mu);
        // The payload is compared as a whole: it matches only if it is a plain JSON string equal
        // to the id, not an object containing it.
        return std::count_if(seen.begin(), seen.end(), [&](auto& e) { return e.first == name && e.second == id; });
    }
};

// Lacks MOD_NOREPEAT although the slots register with it: that flag only affects key repeat and
// does not make a combination a different one.
constexpr unsigned kCtrlAlt = MOD_CONTROL | MOD_ALT;

// A registry of the test's own: its slots clear their registrations when it goes.
struct Hotkeys : ::testing::Test {
    Events events;  // what the shortcuts' presses send
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>();  // where the show-window combination goes
    // Declared last, so it is destroyed first: a press arriving during teardown still finds the
    // event list and the settings alive.
    HotkeyRegistry hotkeys{events.emitter, settings};
};

}  // namespace

// The expected modifiers are MOD_NOREPEAT (0x4000) plus Alt 1, Ctrl 2 and Shift 4. "control +
// shift + f12" gives 0x4000 + 2 + 4 = 0x4006, and with F1 at 112 the key is 112 + 11 = 123. Case,
// blanks around the plus signs and an empty part, as in "Ctrl++Space", make no difference.
TEST(HotkeyGrammar, Combinations) {
    struct Ok {
        const char* combo;
        unsigned mods, vk;
    } ok[] = {
        {"Ctrl+Alt+K", 0x4003, 75},      {"F9", 0x4000, 120},           {"control + shift + f12", 0x4006, 123},
        {"Alt+1", 0x4001, 49},           {"Ctrl+PageDown", 0x4002, 34}, {"Ctrl+ArrowUp", 0x4002, 38},
        {"Alt+arrowright", 0x4001, 39},  {"Ctrl+Escape", 0x4002, 27},   {"Ctrl+Alt+Backspace", 0x4003, 8},
        {"Alt+Tab", 0x4001, 9},          {"Ctrl++Space", 0x4002, 32},   {"Shift+F1", 0x4004, 112},
    };
    for (const auto& c : ok) {
        auto r = parseHotkeyMods(c.combo);
        ASSERT_TRUE(r) << c.combo << ": " << r.error().message();
        EXPECT_EQ(r->modifiers, c.mods) << c.combo;
        EXPECT_EQ(r->vk, c.vk) << c.combo;
    }
    struct Bad {
        const char* combo;
        const char* message;
    } bad[] = {
        {"Shift+A", "裸键 \"a\" 不允许（会被输入打字误触），需带 Ctrl/Alt 或用 F1-F12"},
        {"Escape", "裸键 \"escape\" 不允许（会被输入打字误触），需带 Ctrl/Alt 或用 F1-F12"},
        {"Ctrl+K+L", "无法解析快捷键：Ctrl+K+L"},
        {"Ctrl+Alt", "快捷键缺少主键：Ctrl+Alt"},
        {"Ctrl+F13", "快捷键不支持按键 \"f13\"（需字母/数字/F1-F12/方向键等）"},
        {"Ctrl+F0", "快捷键不支持按键 \"f0\"（需字母/数字/F1-F12/方向键等）"},
        {"Ctrl+Meta", "快捷键不支持按键 \"meta\"（需字母/数字/F1-F12/方向键等）"},
    };
    // Shift alone does not lift the bare-key rule: "Shift+A" is refused while "Shift+F1" above
    // passes. Messages about a key quote it in lower case, those about the whole combination quote
    // it as typed.
    for (const auto& c : bad) {
        auto r = parseHotkeyMods(c.combo);
        ASSERT_FALSE(r) << c.combo;
        EXPECT_EQ(r.error().message(), c.message);
    }
}

TEST(HotkeyGrammar, ShortcutList) {
    for (const char* empty : {"", "  ", "null", " null "}) {
        auto r = parseGlobalShortcutSpec(empty);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->empty());
    }
    auto bad = parseGlobalShortcutSpec("[{\"id\":");
    ASSERT_FALSE(bad);
    // Only the start is compared, because the rest of the message is the detail of the parse
    // failure.
    EXPECT_EQ(bad.error().message().rfind("快捷键清单解析失败：", 0), 0u);
    auto r = parseGlobalShortcutSpec(
        R"([{"id":" a ","combo":" Ctrl+Alt+K "},{"id":"","combo":"F9"},{"id":"b","combo":"  "},{"id":"a","combo":"F8"}])");
    ASSERT_TRUE(r);
    // Ids and combinations are trimmed, and entries left without either are dropped. " a " and "a"
    // therefore become the same id, and the later entry wins: F8 replaces Ctrl+Alt+K.
    EXPECT_EQ(*r, (std::map<std::string, std::string>{{"a", "F8"}}));
}

TEST_F(Hotkeys, ListRegistersReportsPressesAndKeepsRegistrationsWhenRepeated) {
    const std::string spec = R"([{"id":"nav.up","combo":"Ctrl+Alt+ArrowUp"},{"id":"tab.new","combo":"Ctrl+Alt+F7"}])";
    // Two levels of result: an error means the list itself could not be parsed, while the value
    // names the ids whose combination could not be registered.
    auto failed = hotkeys.applyGlobalShortcuts(spec);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->empty());
    HotkeySlot* up = hotkeys.shortcutSlot("nav.up");
    HotkeySlot* tab = hotkeys.shortcutSlot("tab.new");
    ASSERT_TRUE(up && tab);
    // Shortcut ids start at 100, clear of the show-window slot, which has id 2.
    EXPECT_GE(up->id(), 100);
    EXPECT_NE(up->id(), tab->id());
    EXPECT_EQ(up->hotkey(), "Ctrl+Alt+ArrowUp");
    EXPECT_FALSE(comboFree(kCtrlAlt, VK_UP));  // really held
    const unsigned upThread = up->threadId();
    ASSERT_NE(upThread, 0u);

    // A press reaches the slot's own thread.
    PostThreadMessageW(upThread, WM_HOTKEY, up->id(), 0);
    ASSERT_TRUE(test::pumpUntil([&] { return events.count("shortcut", "nav.up") == 1; }));

    // The same list again: no loop restarts.
    failed = hotkeys.applyGlobalShortcuts(spec);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->empty());
    EXPECT_EQ(up->threadId(), upThread);
    // Still the one registration from the first call, so the unchanged entry was not even briefly
    // released.
    EXPECT_EQ(up->registrations(), 1);

    // A shortened list drops the other slot and frees its combination.
    failed = hotkeys.applyGlobalShortcuts(R"([{"id":"nav.up","combo":"Ctrl+Alt+ArrowUp"},{"id":"bad","combo":"Shift+Q"}])");
    ASSERT_TRUE(failed);
    // A combination the grammar refuses is reported by its id like a failed registration; the
    // valid entry beside it stays in force.
    EXPECT_EQ(*failed, std::vector<std::string>{"bad"});
    EXPECT_EQ(hotkeys.shortcutSlot("tab.new"), nullptr);
    // Checked without waiting: the dropped slot must have unregistered by the time the call
    // returns.
    EXPECT_TRUE(comboFree(kCtrlAlt, VK_F7));
    EXPECT_FALSE(comboFree(kCtrlAlt, VK_UP));
    ASSERT_TRUE(hotkeys.applyGlobalShortcuts("[]"));
    EXPECT_TRUE(comboFree(kCtrlAlt, VK_UP));
}

TEST_F(Hotkeys, CombinationHeldByAnotherProcessFailsAndIsTriedAgain) {
    HeldHotkey holder(kCtrlAlt | MOD_NOREPEAT, VK_F8);
    ASSERT_TRUE(holder.held());
    const std::string spec = R"([{"id":"x","combo":"Ctrl+Alt+F8"},{"id":"y","combo":"Ctrl+Alt+F10"}])";
    auto failed = hotkeys.applyGlobalShortcuts(spec);
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, std::vector<std::string>{"x"});
    // The failed slot exists but holds no combination and runs no thread. As its stored text
    // differs from the list, applying the same list again makes a new attempt instead of skipping
    // the entry.
    EXPECT_EQ(hotkeys.shortcutSlot("x")->hotkey(), "");
    EXPECT_EQ(hotkeys.shortcutSlot("x")->threadId(), 0u);
    holder.release();
    failed = hotkeys.applyGlobalShortcuts(spec);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->empty());
    EXPECT_EQ(hotkeys.shortcutSlot("x")->hotkey(), "Ctrl+Alt+F8");
    EXPECT_FALSE(comboFree(kCtrlAlt, VK_F8));
}

TEST_F(Hotkeys, WakeFromSleepRegistersEveryHotkeyAgain) {
    test::WindowApp shell("hkwake");
    ASSERT_TRUE(shell.app);
    auto* w = shell.window();
    ASSERT_TRUE(installOutlineProc(w->hwnd(), {false, [this] { hotkeys.refresh(); }, std::nullopt}));
    ASSERT_TRUE(hotkeys.applyGlobalShortcuts(R"([{"id":"a","combo":"Ctrl+Alt+F11"},{"id":"b","combo":"Alt+F12"}])"));
    auto shown = hotkeys.showWindowSlot().set("Ctrl+Alt+F6", [] {});
    ASSERT_TRUE(shown && *shown);
    const int shownBefore = hotkeys.showWindowSlot().registrations();
    SendMessageW(w->hwnd(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    ASSERT_TRUE(test::pumpUntil([&] {
        // The shortcuts go from one registration to two. The test waits for the counts because the
        // slots need not have finished when SendMessageW returns.
        return hotkeys.shortcutSlot("a")->registrations() == 2 && hotkeys.shortcutSlot("b")->registrations() == 2 &&
               hotkeys.showWindowSlot().registrations() == shownBefore + 1;
    }));
    EXPECT_FALSE(comboFree(kCtrlAlt, VK_F11));
    EXPECT_FALSE(comboFree(kCtrlAlt, VK_F6));
}

TEST_F(Hotkeys, FailedRegistrationAfterWakeForgetsTheCombination) {
    ASSERT_TRUE(hotkeys.applyGlobalShortcuts(R"([{"id":"z","combo":"Ctrl+Alt+F9"}])"));
    HotkeySlot* z = hotkeys.shortcutSlot("z");
    ASSERT_EQ(z->hotkey(), "Ctrl+Alt+F9");
    // Another program takes the combination while it is briefly unregistered.
    std::unique_ptr<HeldHotkey> thief;
    std::atomic<bool> probed{false};
    // The probe runs while the slot has its combination unregistered. The HeldHotkey constructor
    // returns only after the holder has answered, so the combination is already taken when the
    // slot tries to get it back.
    hotkeys.setRefreshProbe([&](int) {
        thief = std::make_unique<HeldHotkey>(kCtrlAlt | MOD_NOREPEAT, VK_F9);
        probed = true;
    });
    hotkeys.refresh();
    // probed is read first: once it is true, thief has been assigned and may be used on this
    // thread.
    ASSERT_TRUE(test::pumpUntil([&] { return probed.load() && z->hotkey().empty(); }));
    ASSERT_TRUE(thief->held());
    // Removed before the list is applied again, since the probe refers to locals of this test and
    // would replace the thief.
    hotkeys.setRefreshProbe(nullptr);
    // The same list again really tries: it fails while the other program holds it...
    auto failed = hotkeys.applyGlobalShortcuts(R"([{"id":"z","combo":"Ctrl+Alt+F9"}])");
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, std::vector<std::string>{"z"});
    // ...and succeeds once it let go.
    thief->release();
    failed = hotkeys.applyGlobalShortcuts(R"([{"id":"z","combo":"Ctrl+Alt+F9"}])");
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->empty());
    EXPECT_FALSE(comboFree(kCtrlAlt, VK_F9));
}

TEST_F(Hotkeys, ShowWindowHotkeyIsStoredClearedAndSetAgainInSlotTwo) {
    // The outer result reports a combination that cannot be parsed, the inner bool whether the
    // system granted it. The blanks around the text are gone in the stored setting.
    auto r = hotkeys.setShowWindowHotkey(true, "  Ctrl+Alt+Home ", [] {});
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
    EXPECT_EQ(settings->read().showWindowHotkey, "Ctrl+Alt+Home");
    EXPECT_TRUE(settings->read().showWindowHotkeyEnabled);
    EXPECT_EQ(hotkeys.showWindowSlot().id(), 2);
    EXPECT_FALSE(comboFree(kCtrlAlt, VK_HOME));
    const unsigned first = hotkeys.showWindowSlot().threadId();

    r = hotkeys.setShowWindowHotkey(false, "", [] {});
    ASSERT_TRUE(r);
    EXPECT_TRUE(*r);
    EXPECT_EQ(hotkeys.showWindowSlot().threadId(), 0u);
    EXPECT_TRUE(comboFree(kCtrlAlt, VK_HOME));
    EXPECT_FALSE(settings->read().showWindowHotkeyEnabled);

    r = hotkeys.setShowWindowHotkey(true, "Ctrl+Alt+Home", [] {});
    ASSERT_TRUE(r && *r);
    EXPECT_NE(hotkeys.showWindowSlot().threadId(), 0u);
    EXPECT_NE(hotkeys.showWindowSlot().threadId(), first);

    // Refused by the system: false without error, the combination stays stored.
    HeldHotkey holder(kCtrlAlt | MOD_NOREPEAT, VK_END);
    ASSERT_TRUE(holder.held());
    r = hotkeys.setShowWindowHotkey(true, "Ctrl+Alt+End", [] {});
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    // The setting is written even though registration failed, so the stored combination does not
    // prove that the hotkey is active.
    EXPECT_EQ(settings->read().showWindowHotkey, "Ctrl+Alt+End");
    // Not parseable: an error.
    r = hotkeys.setShowWindowHotkey(true, "Ctrl+K+L", [] {});
    ASSERT_FALSE(r);
    (void)hotkeys.setShowWindowHotkey(false, "", [] {});
}
