// Open-with from fixture registrations in the test prefix's registry (registered applications,
// OpenWithProgids, FileExts, SupportedTypes), the system's hide switch, the user's list, and
// launches of the argdump fixture with the right arguments.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "shell/icon_front.h"
#include "shell/openwith_windows.h"
#include "shell/regread_windows.h"
#include "tests/fixtures/argdump/argdump_capture.h"
#include "tests/shell/icon_test_support.h"
#include "tests/support/test_support.h"

using namespace tarvok;

namespace {

// A key below the current user's FileExts, removed with everything under it afterwards.
struct FileExtsKey {
    // Only builds the path. No key is created until progId() runs.
    explicit FileExtsKey(const std::string& ext)
        : path(toWide("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\" + ext)) {}
    // RegDeleteTreeW clears what lies below the key, and the second call makes sure the key itself
    // is gone. Both results are ignored, so a key that was never created does no harm here.
    ~FileExtsKey() { RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str()); RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str()); }
    void progId(const std::string& id) {
        HKEY key = nullptr;
        // Creates the missing keys on the way, or opens the existing one, so several ids can be
        // added to one extension. On failure key stays null and nothing is written, which shows up
        // later as a program absent from the listing.
        RegCreateKeyExW(HKEY_CURRENT_USER, (path + L"\\OpenWithProgids").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr);
        if (key) {
            // The id is the value's name and the data stays empty, so a reader has to enumerate
            // value names to find it.
            RegSetValueExW(key, toWide(id).c_str(), 0, REG_NONE, nullptr, 0);
            RegCloseKey(key);
        }
    }
    std::wstring path;
};

// Compares whole paths without regard to letter case. The result points into the list, so it must
// not outlive it; null means not listed.
const OpenWithApp* findApp(const std::vector<OpenWithApp>& list, const std::string& exe) {
    for (const auto& a : list)
        if (lowerText(a.exe) == lowerText(exe)) return &a;
    return nullptr;
}

// Uses the same comparison as findApp, which stops at the first match and so could not reveal a
// program listed twice.
size_t countApp(const std::vector<OpenWithApp>& list, const std::string& exe) {
    return size_t(std::count_if(list.begin(), list.end(), [&](const OpenWithApp& a) { return lowerText(a.exe) == lowerText(exe); }));
}

// A copy of the console argdump at a path with blanks (its version resource names it).
std::string copyArgdump(const test::ScratchDir& dir, const std::string& rel) {
    const std::string to = dir.file(rel);
    // CopyFileW creates no folders, so the parent must exist first. The checks are EXPECT because
    // a gtest ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(createDirs(parentDir(to)));
    EXPECT_TRUE(CopyFileW(toWide(test::argdumpConsoleExe()).c_str(), toWide(to).c_str(), FALSE));
    return to;
}

}  // namespace

TEST(OpenWith, CommandSplitting) {
    test::ScratchDir dir("split");
    // Blanks in both the folder and the file name: cutting the unquoted command at the first blank
    // would end the program at "My" instead of "view er.exe".
    const std::string spaced = copyArgdump(dir, "My Tools\\view er.exe");
    const std::string plain = test::argdumpConsoleExe();
    SetEnvironmentVariableW(L"TV_SPLIT_DIR", toWide(dir.path()).c_str());
    // Each row holds a command, then the program and arguments expected from it. Rows with an
    // unquoted path containing blanks depend on the copied file being on disk, while the
    // "C:\missing" rows show what comes back when no file matches.
    const struct {
        std::string command, program, args;
    } cases[] = {
        {"\"" + spaced + "\" \"%1\"", spaced, "\"%1\""},
        {"\"C:\\no close quote.exe", "C:\\no close quote.exe", ""},
        {plain + "   /x %1 ", plain, "/x %1"},
        {spaced + " %1", spaced, "%1"},                               // found from the right
        {"%TV_SPLIT_DIR%\\My Tools\\view er.exe -n %1", spaced, "-n %1"},  // environment first
        {"C:\\missing\\prog.exe", "C:\\missing\\prog.exe", ""},
        {"C:\\missing\\prog.exe %1", "C:\\missing\\prog.exe", "%1"},
        {"   ", "", ""},
    };
    for (const auto& c : cases) {
        const SplitCommand s = splitOpenCommand(c.command);
        EXPECT_EQ(s.program, c.program) << c.command;
        EXPECT_EQ(s.args, c.args) << c.command;
    }
    // The variable belongs to the whole process, so it is removed before other tests run.
    SetEnvironmentVariableW(L"TV_SPLIT_DIR", nullptr);
}

TEST(OpenWith, ListingFromFixtureRegistrations) {
    test::ScratchDir dir("owlist");
    const std::string viewer = copyArgdump(dir, "Viewer Tools\\tvviewer.exe");
    const std::string assocOnly = copyArgdump(dir, "assoc\\tvassoc.exe");
    const std::string fileExtsOnly = copyArgdump(dir, "fe\\tvfileexts.exe");
    const std::string sameBase = copyArgdump(dir, "other\\tvviewer.exe");  // base name of a registered one
    const std::string never = copyArgdump(dir, "never\\tvnever.exe");
    const HKEY cu = HKEY_CURRENT_USER;

    // Both keys lead to the same program file, so the listing has to merge by path and not by key
    // name.
    test::TestClassKey app("Applications\\tvviewer.exe", cu), appUpper("Applications\\TVVIEWER2.EXE", cu);
    app.set("shell\\open\\command", "", "\"" + viewer + "\" \"%1\"");
    app.set("", "FriendlyAppName", "  甲 Viewer  ");
    app.set("SupportedTypes", ".tvsup", "");
    // The value's presence is what counts, its data is empty. The program stays in the list,
    // marked as hidden.
    app.set("", "NoOpenWith", "");
    // The same program under a second key, its path in other letter case: listed once.
    appUpper.set("shell\\open\\command", "", "\"" + lowerText(viewer) + "\" %1");
    test::TestClassKey neverApp("Applications\\tvnever.exe", cu);
    neverApp.set("shell\\open\\command", "", "\"" + never + "\" %1");
    // Unlike NoOpenWith above, this value keeps the program out of the list altogether.
    neverApp.set("", "NeverDefault", "");

    test::TestClassKey ext(".TVOWA", cu), extB(".tvowb", cu), progId("TarvokTest.OwDoc", cu), viewerDoc("TarvokTest.ViewerDoc", cu);
    // The extension's default value names a document class whose command runs the viewer. That is
    // how the viewer gets .tvowa, besides .tvsup from its SupportedTypes.
    ext.set("", "", "TarvokTest.ViewerDoc");
    ext.set("OpenWithProgids", "TarvokTest.OwDoc", "");
    // Here the id is a subkey, while .TVOWA holds it as a value. Both forms must count, which
    // gives assocOnly its two extensions.
    extB.add("OpenWithProgids\\TarvokTest.OwDoc");
    progId.set("shell\\open\\command", "", assocOnly + " \"%1\"");
    viewerDoc.set("shell\\open\\command", "", "\"" + viewer + "\" -doc \"%1\"");
    test::TestClassKey rundll("TarvokTest.Rundll", cu), sameBaseDoc("TarvokTest.SameBase", cu), feDoc("TarvokTest.FeDoc", cu);
    rundll.set("shell\\open\\command", "", "rundll32.exe shell32.dll,Control_RunDLL");
    ext.set("OpenWithProgids", "TarvokTest.Rundll", "");
    sameBaseDoc.set("shell\\open\\command", "", "\"" + sameBase + "\" %1");
    ext.set("OpenWithProgids", "TarvokTest.SameBase", "");
    feDoc.set("shell\\open\\command", "", "\"" + fileExtsOnly + "\" %1");
    // This extension gets no key under Classes, so fileExtsOnly can only be found through
    // FileExts.
    FileExtsKey fe(".tvfe");
    fe.progId("TarvokTest.FeDoc");

    // Taken after all registrations are in place. The registry may hold other programs too, so the
    // checks look up single entries and never compare the size of the list.
    const auto list = getOpenWithApps(*IconFront::create());
    const OpenWithApp* v = findApp(list, viewer);
    ASSERT_TRUE(v);
    EXPECT_EQ(countApp(list, viewer), 1u);
    EXPECT_TRUE(v->app);
    EXPECT_TRUE(v->hidden);
    EXPECT_EQ(v->name, "甲 Viewer");
    // The arguments come from the application's own command, not from the "-doc" command of the
    // document class that leads to the same program.
    EXPECT_EQ(v->args, "\"%1\"");
    EXPECT_EQ(v->exts, (std::vector<std::string>{".tvowa", ".tvsup"}));
    EXPECT_TRUE(test::decodeIconText(v->icon));

    const OpenWithApp* a = findApp(list, assocOnly);
    ASSERT_TRUE(a);
    // Reached only through a document class, with no key under Applications, so it does not count
    // as a registered application.
    EXPECT_FALSE(a->app);
    EXPECT_FALSE(a->hidden);
    EXPECT_EQ(a->name, "Argdump Console");  // the version resource's description
    EXPECT_EQ(a->args, "\"%1\"");
    EXPECT_EQ(a->exts, (std::vector<std::string>{".tvowa", ".tvowb"}));

    const OpenWithApp* f = findApp(list, fileExtsOnly);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->exts, (std::vector<std::string>{".tvfe"}));

    // Its path differs from the viewer's, but the base name tvviewer.exe already belongs to a
    // registered application, so it is left out.
    EXPECT_FALSE(findApp(list, sameBase));
    EXPECT_FALSE(findApp(list, never));
    for (const auto& e : list) EXPECT_NE(lowerText(baseName(e.exe)), "rundll32.exe");
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](const OpenWithApp& x, const OpenWithApp& y) {
        return lowerText(x.name) < lowerText(y.name);
    }));
}

TEST(OpenWith, HideAndShowInTheSystemList) {
    // No such file is created: hiding works on the registry key named after the base name, whether
    // or not the program exists.
    const std::string exe = "C:\\Apps\\tvhideme.exe";
    const std::string key = "Software\\Classes\\Applications\\tvhideme.exe";
    ASSERT_TRUE(setOpenWithHidden("  " + exe + " ", true));
    EXPECT_TRUE(regValueExists(HKEY_CURRENT_USER, key, "NoOpenWith"));
    // An empty text is expected, which differs from the empty optional that would mean no value.
    EXPECT_EQ(regText(HKEY_CURRENT_USER, key, "NoOpenWith"), std::optional<std::string>(""));
    ASSERT_TRUE(setOpenWithHidden(exe, false));
    EXPECT_FALSE(regValueExists(HKEY_CURRENT_USER, key, "NoOpenWith"));
    EXPECT_TRUE(setOpenWithHidden(exe, false));  // nothing to delete is no error
    RegDeleteTreeW(HKEY_CURRENT_USER, toWide(key).c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, toWide(key).c_str());

    EXPECT_EQ(setOpenWithHidden("  ", true).error().message(), "打开方式：程序路径为空");
    // None of these paths ends in a usable file name, so there is no key under Applications to
    // write to.
    for (const std::string bad : {"\\", "/", ".", "C:\\."}) {
        auto r = setOpenWithHidden(bad, true);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message(), "打开方式：程序路径无效: " + bad);
    }
}

TEST(OpenWith, UserProgramsAreNormalisedAndKept) {
    test::ScratchDir dir("owcustom");
    std::vector<CustomOpenWith> in(4);
    // The blank name falls back to the file name without its last extension, so "My Viewer.v2.exe"
    // gives "My Viewer.v2". Of the extensions, " *.TXT" becomes ".txt" and "md" becomes ".md";
    // ".Md" is then a duplicate, and the other five name no usable extension.
    in[0] = {"  ", "  C:\\Tools\\My Viewer.v2.exe ", " --new ", true, "iVBOR", std::vector<std::string>{" *.TXT", "md", ".Md", "*", ".", ".*", "a/b", " "}};
    // A blank program path drops the entry, so in[2] and in[3] come back as out[1] and out[2].
    in[1] = {"Empty", "   ", "", true, "", std::nullopt};
    in[2] = {"All", "C:\\x.exe", "", false, "", std::vector<std::string>{"*"}};
    // Removing the extension from ".exe" would leave an empty name, so the full file name is kept.
    in[3] = {"", "C:\\Tools\\.exe", "", true, "", std::nullopt};
    CustomOpenWithList custom(dir.path());
    ASSERT_TRUE(custom.save(in));
    const auto out = custom.load();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].name, "My Viewer.v2");
    EXPECT_EQ(out[0].exe, "C:\\Tools\\My Viewer.v2.exe");
    EXPECT_EQ(out[0].args, "--new");
    EXPECT_TRUE(out[0].enabled);
    EXPECT_EQ(out[0].icon, "iVBOR");
    EXPECT_EQ(out[0].exts, (std::vector<std::string>{".txt", ".md"}));
    EXPECT_EQ(out[1].name, "All");
    EXPECT_FALSE(out[1].enabled);
    EXPECT_FALSE(out[1].exts);  // nothing left: every file type
    EXPECT_EQ(out[2].name, ".exe");
    const std::string text = test::readText(dir.file("open-with.json"));
    EXPECT_NE(text.find("\n  {"), std::string::npos);  // two-space indent
    EXPECT_NE(text.find("\"exts\": null"), std::string::npos);

    // Missing, broken and null files read as an empty list.
    EXPECT_TRUE(CustomOpenWithList(dir.file("none")).load().empty());
    // The same object is used again, so load() has to read the file anew and not return the list
    // saved earlier.
    ASSERT_TRUE(writeFileAtomic(dir.file("open-with.json"), "{broken"));
    EXPECT_TRUE(custom.load().empty());
    ASSERT_TRUE(writeFileAtomic(dir.file("open-with.json"), "null"));
    EXPECT_TRUE(custom.load().empty());
}

TEST(OpenWith, TemplateCleanUp) {
    SetEnvironmentVariableW(L"TV_OW_FLAG", L"--fast");
    // DDE switches go in either letter case and wherever they stand, and "/idlist" goes together
    // with its placeholders. Inner blanks survive only when there was nothing to remove, as the
    // last row shows.
    const std::pair<std::string, std::string> cases[] = {
        {"  %1  ", "%1"},
        {"/dde  \"%1\"", "\"%1\""},
        {"/DDEEXEC   -a  /dde", "-a"},
        {"/idlist,%I,%L", ""},
        {"%TV_OW_FLAG%   \"%1\"", "--fast   \"%1\""},  // untouched: exactly as expanded
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(cleanOpenWithTemplate(in), out) << in;
    SetEnvironmentVariableW(L"TV_OW_FLAG", nullptr);
}

TEST(OpenWith, LaunchGivesTheProgramTheRightArguments) {
    test::ScratchDir dir("owlaunch");
    const std::string exe = copyArgdump(dir, "Program Dir\\arg dump.exe");
    // The names hold blanks and characters special to a command shell. The "%1" inside the second
    // name must reach the program as it is, not be taken for a placeholder once the path has been
    // filled in.
    const std::string a = dir.file("a & b.txt"), b = dir.file("%1 50% ^x \xE2\x80\x98q\xE2\x80\x99.txt");
    ASSERT_TRUE(writeFileAtomic(a, "a"));
    ASSERT_TRUE(writeFileAtomic(b, "b"));
    test::ArgdumpCapture cap(dir.path());
    const struct {
        std::string tmpl;
        std::vector<std::string> args;
    } cases[] = {
        {"%1", {a, b}},
        {"", {a, b}},                       // no placeholder: appended
        {"  --view  ", {"--view", a, b}},
        {"\"%*\"", {a, b}},                 // "%*" goes, the paths are appended
        {"/dde \"%L\"", {a, b}},
        {"/idlist,%I,%L -x", {a, b}},       // dropped whole
    };
    for (const auto& c : cases) {
        // Clears the previous row's record, so that wait() cannot be satisfied by an earlier
        // launch.
        cap.reset();
        // The blanks around the program and the first file are trimmed and the empty path is
        // dropped, leaving a and b as two separate arguments of one launch.
        ASSERT_TRUE(launchOpenWith(" " + exe + " ", c.tmpl, {" " + a + " ", "", b})) << c.tmpl;
        ASSERT_TRUE(cap.wait()) << c.tmpl;
        const auto rec = cap.record();
        EXPECT_EQ(rec.args, c.args) << c.tmpl << " | " << rec.cmdline;
        // The working folder is that of the files, not "Program Dir" where the program lies.
        EXPECT_TRUE(iequalsAscii(rec.cwd, dir.path())) << rec.cwd;
    }

    EXPECT_EQ(launchOpenWith(" ", "", {a}).error().message(), "打开方式：程序路径为空");
    EXPECT_EQ(launchOpenWith(exe, "", {" ", ""}).error().message(), "打开方式：没有要打开的文件");
    // A folder exists on disk but cannot be run, so it gets the same message as a missing file.
    EXPECT_EQ(launchOpenWith(dir.path(), "", {a}).error().message(), "程序不存在: " + dir.path());
    EXPECT_EQ(launchOpenWith(dir.file("none.exe"), "", {a}).error().message(), "程序不存在: " + dir.file("none.exe"));
}
