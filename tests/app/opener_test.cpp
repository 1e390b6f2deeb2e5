// The default-opener registration against the real registry of the test prefix: every scope on
// and off, keys that existed before and must come back exactly, other programs' registrations,
// and a program that was moved away from its registrations.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <algorithm>

#include "app/default_opener.h"
#include "app/file_service.h"
#include "app/system_settings.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/registry_tree_windows.h"
#include "base/registry_windows.h"
#include "base/text.h"
#include "shell/regread_windows.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using Json = nlohmann::json;

namespace {

// Paths are relative to HKEY_CURRENT_USER and stop at the shell key. Its default value names the
// default verb; the tests append \open\command to reach the command of the open verb.
const std::string kDirectory = "Software\\Classes\\Directory\\shell";
const std::string kDrive = "Software\\Classes\\Drive\\shell";
const std::string kFolder = "Software\\Classes\\Folder\\shell";
const std::string kThisPc = "Software\\Classes\\CLSID\\{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\shell";
// Unlike the four keys above, this path already ends in open\command, so it is read as it stands.
const std::string kAppCommand = "Software\\Classes\\Applications\\Tarvok.exe\\shell\\open\\command";

// The class keys the registration may touch, as whole trees.
const std::vector<std::string> kRoots = {
    "Software\\Classes\\Directory", "Software\\Classes\\Drive", "Software\\Classes\\Folder",
    "Software\\Classes\\CLSID\\{20D04FE0-3AEA-1069-A2D8-08002B30309D}", "Software\\Classes\\Applications\\Tarvok.exe"};

using State = std::vector<std::optional<RegTreeCopy>>;

// Values and keys by name: the registry may list re-created ones in another order.
void sortTree(RegTreeCopy& t) {
    // Value names are unique within a key, so sorting by name alone gives one fixed order.
    std::sort(t.values.begin(), t.values.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    std::sort(t.keys.begin(), t.keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The binding is a reference, so each subtree is sorted in place, down to the leaves.
    for (auto& [name, sub] : t.keys) sortTree(sub);
}

// Takes one entry per root, in the order of kRoots, so that putState can match them by index. An
// entry without a value stands for a root that is to be absent.
State classState() {
    State s;
    for (const auto& r : kRoots) {
        s.push_back(regCopyTree(HKEY_CURRENT_USER, toWide(r)));
        // Sorting here lets the tests compare two states with == whatever order the registry
        // listed them in.
        if (s.back()) sortTree(*s.back());
    }
    return s;
}

// Makes every root equal to its entry in `s`, which needs at least kRoots.size() entries.
// State(kRoots.size()) holds five entries without a value, so passing it only deletes. The
// assertion needs a void function, and its failure leaves this function, not the calling test.
void putState(const State& s) {
    for (size_t i = 0; i < kRoots.size(); ++i) {
        // The root is cleared before it is restored, so keys a test added cannot survive beside
        // the old ones. The results of both deletions are ignored because a root may well be
        // missing already.
        RegDeleteTreeW(HKEY_CURRENT_USER, toWide(kRoots[i]).c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, toWide(kRoots[i]).c_str());
        if (s[i]) ASSERT_TRUE(regRestoreTree(HKEY_CURRENT_USER, toWide(kRoots[i]), *s[i]));
    }
}

// Puts the prefix's classes back as they were, whatever the test left.
struct ClassesGuard {
    // Read when the guard is constructed, so a test has to declare its guard before its first
    // putState or setValue. Otherwise the test's own keys would be restored as the original ones.
    State before = classState();
    // Also runs when a failed ASSERT returns early from the test body.
    ~ClassesGuard() { putState(before); }
};

// Creates the key and any missing parents, then writes one value; a null name means the key's
// default value. A failed assertion is recorded but only leaves this helper.
void setValue(const std::string& key, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
    UniqueHKey k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, toWide(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, k.put(),
                              nullptr),
              ERROR_SUCCESS);
    // The registry counts bytes and the terminating null belongs to the text: the two characters
    // of 打开 are stored as (2 + 1) * 2 = 6 bytes.
    ASSERT_EQ(RegSetValueExW(k.get(), name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                             DWORD((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

// The tests tell a value that isn't there (std::nullopt) from one with text, which matters where
// registering or unregistering has to remove a value.
std::optional<std::string> value(const std::string& key, const wchar_t* name) {
    UniqueHKey k = regOpen(HKEY_CURRENT_USER, toWide(key));
    return regString(k.get(), name);
}

bool exists(const std::string& key) { return regKeyExists(HKEY_CURRENT_USER, toWide(key)); }

// A program file at `dir`\Tarvok.exe (its content doesn't matter: nothing starts it).
std::string makeProgram(const std::string& dir) {
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_TRUE(createDirs(dir));
    const std::string exe = joinPath(dir, "Tarvok.exe");
    // The file has to exist: a quoted command for a missing Tarvok.exe counts as one left behind
    // by a moved program.
    EXPECT_TRUE(writeFileAtomic(exe, "MZ"));
    return exe;
}

// Keys of other programs that were there before: a default verb, an open verb with an
// expandable command, a delegate and a label, under Directory and This PC; a Folder handler.
void writeForeignKeys() {
    // Registering replaces this default verb with "open", so a later "explore" proves that it was
    // put back.
    setValue(kDirectory, nullptr, L"explore");
    setValue(kDirectory + "\\open", L"MUIVerb", L"打开");
    setValue(kDirectory + "\\open\\command", nullptr, L"%SystemRoot%\\Other.exe \"%1\"", REG_EXPAND_SZ);
    // The shell uses a DelegateExecute handler in preference to the command text, so a
    // registration that left this value in place would have no effect.
    setValue(kDirectory + "\\open\\command", L"DelegateExecute", L"{11dbb47c-a525-400b-9e80-a54615a090c0}");
    setValue(kThisPc + "\\open\\command", nullptr, L"\"C:\\Other\\other.exe\" \"%1\"");
    setValue(kFolder + "\\open\\command", nullptr, L"%SystemRoot%\\Explorer.exe", REG_EXPAND_SZ);
}

TEST(DefaultOpener, ScopeListsAndCommandOwnership) {
    // " DIRS " is trimmed and lower-cased to "dirs", the later "dirs" is dropped as a duplicate,
    // and "bogus" is not a scope. The order of first appearance stays.
    EXPECT_EQ(sanitizeFmScopes(std::vector<std::string>{" DIRS ", "pc", "dirs", "bogus"}),
              (std::vector<std::string>{"dirs", "pc"}));
    // No list and an empty list are different answers: std::nullopt means nothing was chosen yet,
    // while a list with only unknown names becomes a chosen but empty one.
    EXPECT_EQ(sanitizeFmScopes(std::nullopt), std::nullopt);
    EXPECT_EQ(sanitizeFmScopes(std::vector<std::string>{"x"}), std::vector<std::string>{});

    test::ScratchDir dir("opener");
    const std::string exe = makeProgram(dir.file("here"));
    // This folder is never created, so commands naming it point to a missing program.
    const std::string gone = dir.file("gone") + "\\Tarvok.exe";
    struct Case {
        std::string command;
        // `ours` is the expected answer of isFMCommand for `exe`, `stale` that of
        // isStaleFMCommand, which gets the command alone. No row expects both; a row with neither
        // is a command the registration must not claim.
        bool ours, stale;
    } cases[] = {
        {defaultFMCommand(exe), true, false},
        {"\"" + lowerText(exe) + "\" --other", true, false},
        {exe + " \"%1\"", false, false},                                 // unquoted: not the program's form
        {"", false, false},
        {"\"" + gone + "\" \"%1\"", false, true},                        // moved away
        {"\"" + dir.file("gone") + "\\Other.exe\" \"%1\"", false, false},  // someone else's missing program
        {"\"Tarvok.exe\" \"%1\"", false, false},                         // relative: can't tell
        {"\"" + exe + "x\" \"%1\"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isFMCommand(c.command, exe), c.ours) << c.command;
        EXPECT_EQ(isStaleFMCommand(c.command), c.stale) << c.command;
    }
}

TEST(DefaultOpener, EachScopeOnAndOffLeavesTheClassesAsTheyWere) {
    DefaultOpener opener;
    ClassesGuard guard;
    // Must come after the guard, which has just read the real keys.
    putState(State(kRoots.size()));  // a user with none of these keys
    test::ScratchDir dir("opener");
    const OpenerTarget target{makeProgram(dir.file("app")), dir.file("record.json")};
    const std::string command = defaultFMCommand(target.exe);
    // Read back after the wipe, so it is compared in the same form as the later states.
    const State empty = classState();

    struct Case {
        std::vector<std::string> scopes;
        std::vector<std::string> keys;
    } cases[] = {
        {{"dirs"}, {kDirectory}},
        {{"drives"}, {kDrive}},
        {{"pc"}, {kThisPc}},
        {{"pc", "dirs", "drives"}, {kThisPc, kDirectory, kDrive}},
    };
    // The rounds share one record file and one registry, so each depends on the round before it
    // having cleaned up completely.
    for (const auto& c : cases) {
        ASSERT_TRUE(opener.setScopes(target, true, c.scopes));
        for (const auto& k : c.keys) {
            EXPECT_EQ(value(k + "\\open\\command", nullptr), command) << k;
            EXPECT_EQ(value(k, nullptr), "open") << k;
        }
        EXPECT_FALSE(exists(kFolder)) << "the Folder class is never taken over";
        // The application entry is written whichever scope is chosen.
        EXPECT_EQ(value(kAppCommand, nullptr), command);
        EXPECT_TRUE(isDefaultFileManagerEnabled(target.exe));

        ASSERT_TRUE(opener.setScopes(target, false, c.scopes));
        EXPECT_FALSE(isDefaultFileManagerEnabled(target.exe));
        // Whole roots are compared, so a leftover value or subkey fails here even outside the keys
        // checked above.
        EXPECT_EQ(classState(), empty) << c.scopes.front();
    }
    // No list chosen yet: folders and drives.
    ASSERT_TRUE(opener.setScopes(target, true, std::nullopt));
    EXPECT_EQ(readShellOpenCommand(kDirectory), command);
    EXPECT_EQ(readShellOpenCommand(kDrive), command);
    // A key without an open command reads as empty text; This PC is not part of the default
    // choice.
    EXPECT_EQ(readShellOpenCommand(kThisPc), "");
    ASSERT_TRUE(opener.setScopes(target, false, std::nullopt));
    EXPECT_EQ(classState(), empty);
}

TEST(DefaultOpener, KeysThatExistedBeforeComeBackExactly) {
    DefaultOpener opener;
    ClassesGuard guard;
    putState(State(kRoots.size()));
    writeForeignKeys();
    // A value of the open-with settings in the application entry stays too.
    setValue("Software\\Classes\\Applications\\Tarvok.exe", L"NoOpenWith", L"");
    // This is what the test expects to get back, foreign keys included; the state from before the
    // test is held by the guard.
    const State before = classState();
    test::ScratchDir dir("opener");
    const OpenerTarget target{makeProgram(dir.file("app")), dir.file("record.json")};
    const std::string command = defaultFMCommand(target.exe);

    ASSERT_TRUE(opener.setScopes(target, true, std::vector<std::string>{"dirs", "drives", "pc"}));
    EXPECT_EQ(readShellOpenCommand(kDirectory), command);
    // The foreign delegate has to go while the registration is on, or the shell would use it
    // instead of the command just written.
    EXPECT_EQ(value(kDirectory + "\\open\\command", L"DelegateExecute"), std::nullopt);
    EXPECT_EQ(value(kDirectory, nullptr), "open");
    EXPECT_EQ(readShellOpenCommand(kThisPc), command);
    // The text comes back with %SystemRoot% unexpanded, just as it was written.
    EXPECT_EQ(readShellOpenCommand(kFolder), "%SystemRoot%\\Explorer.exe");

    // Enabling again (another scope list) keeps the first record of what was there.
    ASSERT_TRUE(opener.setScopes(target, true, std::vector<std::string>{"dirs"}));
    // Leaving "pc" out of the new list gives This PC its old command back at once, without waiting
    // for the registration to be turned off.
    EXPECT_EQ(readShellOpenCommand(kThisPc), "\"C:\\Other\\other.exe\" \"%1\"");
    // Takes This PC a second time, after it was given back, so its old command has to be recorded
    // once more for the final comparison to hold.
    ASSERT_TRUE(opener.setScopes(target, true, std::vector<std::string>{"pc", "dirs"}));
    ASSERT_TRUE(opener.setScopes(target, false, std::vector<std::string>{"pc", "dirs"}));
    // Would fail if a repeated enabling had recorded the program's own command as the earlier one.
    EXPECT_EQ(classState(), before);
}

TEST(DefaultOpener, OtherProgramsChangesAfterEnablingAreLeftAlone) {
    DefaultOpener opener;
    ClassesGuard guard;
    putState(State(kRoots.size()));
    test::ScratchDir dir("opener");
    const OpenerTarget target{makeProgram(dir.file("app")), dir.file("record.json")};

    ASSERT_TRUE(opener.setScopes(target, true, std::vector<std::string>{"dirs", "drives"}));
    setValue(kDirectory, nullptr, L"other");                                      // another default verb
    setValue(kDrive + "\\open\\command", nullptr, L"\"C:\\Other\\other.exe\" \"%1\"");  // another command
    // The two keys are mixed in opposite ways: Directory still has the program's command but a
    // foreign verb, Drive a foreign command but the program's verb. Each value is judged on its
    // own.
    ASSERT_TRUE(opener.setScopes(target, false, std::nullopt));

    EXPECT_EQ(value(kDirectory, nullptr), "other");
    // The roots were wiped at the start, so there is no earlier command to put back.
    EXPECT_EQ(readShellOpenCommand(kDirectory), "");
    EXPECT_EQ(readShellOpenCommand(kDrive), "\"C:\\Other\\other.exe\" \"%1\"");
    // The default verb registering set, which the other program left, goes too.
    EXPECT_EQ(value(kDrive, nullptr), std::nullopt);
}

// Another program takes over the command while the registration is on: its command stays, and
// everything else registering changed and that program left as it was comes back.
TEST(DefaultOpener, ATakenOverCommandStaysAndTheRestComesBack) {
    DefaultOpener opener;
    ClassesGuard guard;
    putState(State(kRoots.size()));
    writeForeignKeys();
    test::ScratchDir dir("opener");
    const OpenerTarget target{makeProgram(dir.file("app")), dir.file("record.json")};
    const std::wstring other = L"\"C:\\Other\\taker.exe\" \"%1\"";

    struct Case {
        const char* what;
        // Each flag marks a value the other program sets as well and which must then stay; with
        // false, the value from writeForeignKeys is expected back.
        bool otherSetsVerb, otherSetsDelegate;
    } cases[] = {
        {"only the command", false, false},
        {"command and verb", true, false},
        {"command and delegate", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(opener.setScopes(target, true, std::vector<std::string>{"dirs"}));
        // Makes sure that enabling removed the delegate; otherwise finding it at the end would not
        // show that it was restored.
        ASSERT_EQ(value(kDirectory + "\\open\\command", L"DelegateExecute"), std::nullopt);
        setValue(kDirectory + "\\open\\command", nullptr, other);
        if (c.otherSetsVerb) setValue(kDirectory, nullptr, L"taker");
        if (c.otherSetsDelegate) setValue(kDirectory + "\\open\\command", L"DelegateExecute", L"{taker}");
        ASSERT_TRUE(opener.setScopes(target, false, std::nullopt));

        EXPECT_EQ(readShellOpenCommand(kDirectory), toUtf8(other));
        // In the first row the verb goes from "explore" to "open" on enabling and back to
        // "explore"; in the second the other program's "taker" replaces "open" and stays.
        EXPECT_EQ(value(kDirectory, nullptr), c.otherSetsVerb ? "taker" : "explore");
        EXPECT_EQ(value(kDirectory + "\\open\\command", L"DelegateExecute"),
                  c.otherSetsDelegate ? "{taker}" : "{11dbb47c-a525-400b-9e80-a54615a090c0}");
        EXPECT_EQ(value(kDirectory + "\\open", L"MUIVerb"), "打开");
        EXPECT_FALSE(isDefaultFileManagerEnabled(target.exe));
        // The record is gone: a later registration records the key as it is then.
        putState(State(kRoots.size()));
        // The next row needs the foreign keys again, since this one left the taker's command
        // behind.
        writeForeignKeys();
    }
}

TEST(DefaultOpener, AMovedProgramsRegistrationsAreRepairedAndRemoved) {
    DefaultOpener opener;
    ClassesGuard guard;
    putState(State(kRoots.size()));
    writeForeignKeys();
    const State before = classState();
    test::ScratchDir dir("opener");
    // The record lies outside the program folders, so it outlives their removal and serves the old
    // and the new place alike.
    const std::string record = dir.file("record.json");
    const OpenerTarget old{makeProgram(dir.file("old")), record};
    ASSERT_TRUE(opener.setScopes(old, true, std::vector<std::string>{"dirs", "drives", "pc"}));
    test::removeTree(dir.file("old"));
    // The old registrations count as the program's own only because the file they name is gone.
    ASSERT_FALSE(pathExists(old.exe));
    const OpenerTarget moved{makeProgram(dir.file("new")), record};
    // The registered commands still name the old path, so seen from the new place the registration
    // is off.
    EXPECT_FALSE(isDefaultFileManagerEnabled(moved.exe));

    // Started from its new place: the registrations follow it.
    auto repaired = opener.repair(moved);
    // The result says first whether the repair could be done, and its value then whether it
    // changed something.
    ASSERT_TRUE(repaired);
    EXPECT_TRUE(*repaired);
    for (const auto& k : {kDirectory, kDrive, kThisPc}) EXPECT_EQ(readShellOpenCommand(k), defaultFMCommand(moved.exe)) << k;
    EXPECT_EQ(value(kAppCommand, nullptr), defaultFMCommand(moved.exe));
    EXPECT_TRUE(isDefaultFileManagerEnabled(moved.exe));
    auto again = opener.repair(moved);
    ASSERT_TRUE(again);
    // Everything already names the new path, so a second repair succeeds and reports no change.
    EXPECT_FALSE(*again);

    ASSERT_TRUE(opener.setScopes(moved, false, std::nullopt));
    // The keys recorded under the old path come back even though the commands were rewritten in
    // between.
    EXPECT_EQ(classState(), before);

    // Turned off from the new place without a repair first: the old registrations go as well.
    const OpenerTarget old2{makeProgram(dir.file("old2")), record};
    ASSERT_TRUE(opener.setScopes(old2, true, std::vector<std::string>{"dirs", "pc"}));
    test::removeTree(dir.file("old2"));
    // `moved` was never registered in this round; the commands name old2, whose program is
    // missing, and are removed for that reason.
    ASSERT_TRUE(opener.setScopes(moved, false, std::nullopt));
    EXPECT_EQ(classState(), before);
}

TEST(DefaultOpener, AFolderTakeoverOfARemovedProgramIsRemoved) {
    DefaultOpener opener;
    ClassesGuard guard;
    putState(State(kRoots.size()));
    test::ScratchDir dir("opener");
    const OpenerTarget target{makeProgram(dir.file("app")), dir.file("record.json")};
    // This command has the program's own form but names a folder that never existed. setScopes has
    // not run in this test, so the repair has to recognise it from the registry alone.
    const std::string goneCommand = "\"" + dir.file("gone") + "\\Tarvok.exe\" \"%1\"";

    setValue(kFolder + "\\open\\command", nullptr, toWide(goneCommand));
    auto repaired = opener.repair(target);
    ASSERT_TRUE(repaired);
    EXPECT_TRUE(*repaired);
    // Per-user classes take precedence over those of the machine, so the whole open key must go,
    // not just its command.
    EXPECT_FALSE(exists(kFolder + "\\open")) << "the machine's own Folder handler shows through again";

    // Someone else's Folder handler, even of a missing program, is not ours to remove.
    const std::string other = "\"" + dir.file("gone") + "\\Other.exe\" \"%1\"";
    setValue(kFolder + "\\open\\command", nullptr, toWide(other));
    // Only success is checked here; that the foreign command was left alone shows in the final
    // comparison.
    ASSERT_TRUE(opener.repair(target));
    ASSERT_TRUE(opener.setScopes(target, false, std::nullopt));
    EXPECT_EQ(readShellOpenCommand(kFolder), other);
}

TEST(DefaultOpener, PageMethodsStoreTheCleanedListAndReportTheRegistration) {
    DefaultOpener opener;
    ClassesGuard guard;
    putState(State(kRoots.size()));
    auto settings = settingsPath();
    ASSERT_TRUE(settings);
    // This test works on the program's own settings and record paths instead of a scratch folder,
    // so the old content is kept for the end.
    const auto oldSettings = readFile(*settings);
    auto target = currentOpenerTarget();
    ASSERT_TRUE(target);

    webshell::MethodTable table = makeFileServiceTable();
    bindOpenerMethods(table, std::make_shared<DefaultOpener>(), std::make_shared<SettingsStore>());
    // Calls a bound method as a page would, by name and with a JSON array of positional arguments.
    // An unknown name gives a failure instead of a null handler being called.
    auto call = [&](std::string_view name, Json args) -> Result<Json> {
        const auto* h = table.byId(table.idOf(name));
        if (!h) return fail("not bound");
        return (*h)(args);
    };

    // Without a settings file no list has been chosen, so the answer is the default of folders and
    // drives.
    DeleteFileW(toWide(*settings).c_str());
    auto state = call("GetDefaultFileManagerScopes", Json::array());
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(*state, (Json{{"scopes", {"dirs", "drives"}}, {"enabled", false}}));

    // The first argument turns the registration on or off, the second is the raw list. " PC " is
    // stored as "pc" and "nope" is dropped; the order given stays.
    ASSERT_TRUE(call("SetDefaultFileManagerScopes", Json{true, {" PC ", "dirs", "nope"}}));
    EXPECT_EQ(SettingsStore().read().defaultFmScopes, (std::vector<std::string>{"pc", "dirs"}));
    EXPECT_EQ(readShellOpenCommand(kThisPc), defaultFMCommand(target->exe));
    EXPECT_EQ(*call("GetDefaultFileManagerScopes", Json::array()), (Json{{"scopes", {"pc", "dirs"}}, {"enabled", true}}));

    // The list is stored when turning off too: the next answer has only "pc", with enabled false.
    ASSERT_TRUE(call("SetDefaultFileManagerScopes", Json{false, {"pc"}}));
    EXPECT_EQ(*call("GetDefaultFileManagerScopes", Json::array()), (Json{{"scopes", {"pc"}}, {"enabled", false}}));
    EXPECT_EQ(readShellOpenCommand(kThisPc), "");

    DeleteFileW(toWide(target->recordPath).c_str());
    // If there was no settings file before, the one this test wrote is deleted.
    if (oldSettings) ASSERT_TRUE(writeFileAtomic(*settings, *oldSettings));
    else DeleteFileW(toWide(*settings).c_str());
}

}  // namespace
