// Opening and launching with real programs of our own: the default-open chain, launches by path
// and by bare command name, run as administrator, URL schemes, and the program-file probe. Every
// start is checked by what the started program recorded (its arguments and working folder).
#include <gtest/gtest.h>

#include <thread>

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include "base/files.h"
#include "base/host_program_windows.h"
#include "base/paths.h"
#include "base/text.h"
#include "menus/shellmenu_windows.h"
#include "menus/shellverb_windows.h"
#include "shell/elevate_windows.h"
#include "shell/openpath_windows.h"
#include "shell/procprobe_windows.h"
#include "shell/regread_windows.h"
#include "shell/runas_windows.h"
#include "tests/fixtures/argdump/argdump_capture.h"
#include "tests/shell/icon_test_support.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace tarvok::test;

namespace {

// A folder whose name the command interpreter and the command line would both act on.
constexpr const char* kHostileDir = "open & 50% ^ it's \xE2\x80\x98q\xE2\x80\x9B";

bool samePath(const std::string& a, const std::string& b) {
    return CompareStringOrdinal(toWide(a).c_str(), -1, toWide(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

void copyTo(const std::string& from, const std::string& to) {
    ASSERT_TRUE(CopyFileW(toWide(from).c_str(), toWide(to).c_str(), FALSE)) << to;
}

void writeBatch(const std::string& path, const std::string& body) { ASSERT_TRUE(writeFileAtomic(path, body + "\r\n")); }

// A batch file that hands its arguments to the console argdump.
std::string forwardingBatch() { return "@\"" + argdumpConsoleExe() + "\" %*"; }

class Opening : public ::testing::Test {
protected:
    void SetUp() override {
        dir = joinPath(scratch.path(), kHostileDir);
        ASSERT_TRUE(createDirs(dir));
    }
    ScratchDir scratch{"opening"};
    std::string dir;
    // The chains fall back on the real system menu's verbs, as the program's do.
    SystemContextMenus menus;
    const OpeningHooks opening{{}, [this](const std::string& path, const std::string& verb) {
                                   return invokeShellVerb(menus, path, verb);
                               }};
};

TEST_F(Opening, DefaultOpenChainStartsTheRightProgramInTheItemsFolder) {
    ArgdumpCapture cap(scratch.path());

    // A document of a class whose open command names the windowed argdump.
    TestClassKey ext(".tarvokargs");
    ext.set("", "", "Tarvok.ArgsTest");
    TestClassKey cls("Tarvok.ArgsTest");
    cls.set("shell\\open\\command", "", "\"" + argdumpGuiExe() + "\" \"%1\"");
    for (const char* name : {"doc & 100%.tarvokargs", "%1 it's ^x.tarvokargs"}) {
        const std::string doc = joinPath(dir, name);
        ASSERT_TRUE(writeFileAtomic(doc, "x"));
        cap.reset();
        ASSERT_TRUE(OpenPath(opening, test::noOwners(), "  " + doc + " ")) << name;
        ASSERT_TRUE(cap.wait()) << name;
        const auto r = cap.record();
        EXPECT_TRUE(samePath(r.exe, argdumpGuiExe())) << r.exe;
        EXPECT_EQ(r.args, std::vector<std::string>{doc}) << r.cmdline;
        EXPECT_TRUE(samePath(r.cwd, dir)) << r.cwd;
    }

    // A program and a batch file (extension in capitals) in the same folder start directly.
    const std::string exe = joinPath(dir, "tool & co.exe");
    copyTo(argdumpGuiExe(), exe);
    cap.reset();
    ASSERT_TRUE(OpenPath(opening, test::noOwners(), exe));
    ASSERT_TRUE(cap.wait());
    EXPECT_TRUE(samePath(cap.record().exe, exe));
    EXPECT_TRUE(samePath(cap.record().cwd, dir));

    const std::string bat = joinPath(dir, "run %PATH% & 1.CMD");
    writeBatch(bat, forwardingBatch() + " from-batch");
    cap.reset();
    ASSERT_TRUE(OpenPath(opening, test::noOwners(), bat));
    ASSERT_TRUE(cap.wait());
    EXPECT_EQ(cap.record().args, std::vector<std::string>{"from-batch"});
    EXPECT_TRUE(samePath(cap.record().cwd, dir));

    // A missing item fails with the system's own words and starts nothing.
    cap.reset();
    EXPECT_FALSE(OpenPath(opening, test::noOwners(), joinPath(dir, "missing.tarvokargs")));
    EXPECT_FALSE(cap.arrived());
}

// Wine never shows an elevation prompt, so a declined one is given to the chain by its seam.
TEST_F(Opening, DeclinedElevationStopsTheChains) {
    ArgdumpCapture cap(scratch.path());
    const std::string exe = joinPath(dir, "needs admin.exe");
    copyTo(argdumpConsoleExe(), exe);
    const Error declined(win32Message(ERROR_CANCELLED), &errElevationCancelledTag);

    std::vector<std::string> calls;
    OpenRoutes routes = defaultOpenRoutes(opening);
    routes.shellOpen = [&](const std::string&, const std::string&, bool) -> Status { return fail(declined); };
    auto recordCall = [&](const char* what, auto real) {
        return [&calls, what, real](auto&&... a) -> Status {
            calls.push_back(what);
            return real(a...);
        };
    };
    routes.startProgram = recordCall("program", routes.startProgram);
    routes.shellVerb = recordCall("verb", routes.shellVerb);
    routes.fileBrowser = recordCall("browser", routes.fileBrowser);

    auto st = openWithDefaultVia(routes, exe, false);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("已取消"), std::string::npos) << st.error().message();
    EXPECT_TRUE(st.error().is(errElevationCancelledTag));
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(cap.arrived());

    // Any other failure of the shell goes on to the direct start, which runs the program.
    routes.shellOpen = [](const std::string&, const std::string&, bool) -> Status { return fail("没有关联的程序"); };
    ASSERT_TRUE(openWithDefaultVia(routes, exe, false));
    EXPECT_EQ(calls, std::vector<std::string>{"program"});
    ASSERT_TRUE(cap.wait());
    EXPECT_TRUE(samePath(cap.record().exe, exe));

    // The run-as chains: after a declined prompt, PowerShell never asks a second time.
    bool powerShellRan = false;
    RunAsRoutes runas;
    runas.shellVerb = [](const std::string&, const std::string&) -> Status { return fail("系统菜单中未找到 \"runas\" 项（共 0 项）"); };
    runas.shellRunAs = [&](const std::string&, const std::string&, const std::string&) -> Status { return fail(declined); };
    runas.powerShell = [&](const std::string&, const std::string&, const std::string&) -> Status {
        powerShellRan = true;
        return {};
    };
    const std::string plainBat = joinPath(scratch.path(), "s.cmd");
    writeBatch(plainBat, "@exit 0");
    for (const std::string& target : {exe, plainBat}) {
        auto r = runElevatedFileVia(runas, target);
        ASSERT_FALSE(r) << target;
        EXPECT_TRUE(r.error().is(errElevationCancelledTag)) << target;
    }
    auto line = runElevatedVia(runas, "\"" + exe + "\" --flag", dir);
    ASSERT_FALSE(line);
    EXPECT_TRUE(line.error().is(errElevationCancelledTag));
    EXPECT_FALSE(powerShellRan);

    // Without a refusal every route is tried and each failure is reported, in order.
    runas.shellRunAs = [](const std::string&, const std::string&, const std::string&) -> Status { return fail("拒绝访问。"); };
    runas.powerShell = [](const std::string&, const std::string&, const std::string&) -> Status { return fail("exit status 1 ()"); };
    auto all = runElevatedFileVia(runas, exe);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().message(),
              "系统菜单:系统菜单中未找到 \"runas\" 项（共 0 项）；ShellExecute:拒绝访问。；PowerShell:exit status 1 ()");
}

TEST_F(Opening, RunAsAdminStartsProgramsAndBatchFilesInTheirFolder) {
    ArgdumpCapture cap(scratch.path());
    const std::string exe = joinPath(dir, "elevated & 1.exe");
    copyTo(argdumpConsoleExe(), exe);
    ASSERT_TRUE(RunAsAdmin(opening, exe));
    ASSERT_TRUE(cap.wait());
    EXPECT_TRUE(samePath(cap.record().exe, exe));

    // The interpreter changes into the batch file's folder first (the extension is in capitals).
    const std::string batDir = joinPath(scratch.path(), "elev & it's ^ (x)");
    ASSERT_TRUE(createDirs(batDir));
    const std::string bat = joinPath(batDir, "ELEV & 2.BAT");
    writeBatch(bat, forwardingBatch() + " elevated-batch");
    cap.reset();
    auto st = RunAsAdmin(opening, bat);
    ASSERT_TRUE(st) << st.error().message();
    ASSERT_TRUE(cap.wait());
    EXPECT_EQ(cap.record().args, std::vector<std::string>{"elevated-batch"});
    EXPECT_TRUE(samePath(cap.record().cwd, batDir)) << cap.record().cwd;
    // A "%" in the names would be expanded by the elevated interpreter: refused, nothing runs.
    const std::string pctBat = joinPath(dir, "ELEV %PATH%.cmd");
    writeBatch(pctBat, forwardingBatch() + " must-not-run");
    cap.reset();
    auto refused = RunAsAdmin(opening, pctBat);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("无法安全地交给命令解释器"), std::string::npos);
    EXPECT_FALSE(cap.arrived());

    // The elevated start hands the process over: it is the program, with its arguments.
    cap.reset();
    auto started = shellExecuteRunAsStart(exe, "--elevated \"a & b\"", dir);
    ASSERT_TRUE(started) << started.error().message();
    ASSERT_TRUE(*started);
    EXPECT_EQ(WaitForSingleObject(started->get(), 30000), WAIT_OBJECT_0);
    ASSERT_TRUE(cap.wait(0));
    EXPECT_EQ(cap.record().args, (std::vector<std::string>{"--elevated", "a & b"}));

    EXPECT_EQ(RunAsAdmin(opening, dir).error().message(), "文件夹不支持以管理员身份运行");
    EXPECT_EQ(RunAsAdmin(opening, joinPath(dir, "a.vbs")).error().message(), "该文件类型不支持以管理员身份运行: .vbs");
    EXPECT_EQ(RunAsAdmin(opening, joinPath(dir, "README")).error().message(), "该文件类型不支持以管理员身份运行: ");
    EXPECT_TRUE(CanRunAsAdmin(exe));
    EXPECT_TRUE(CanRunAsAdmin(joinPath(dir, "x.MSIX")));
    EXPECT_FALSE(CanRunAsAdmin(dir));
    EXPECT_FALSE(CanRunAsAdmin(joinPath(dir, "a.txt")));
    EXPECT_FALSE(CanRunAsAdmin("relative.exe"));
}

// The PowerShell route must not count a PowerShell that does nothing (Wine's) as a start: it
// succeeds only when the program really started.
TEST_F(Opening, PowerShellRouteSucceedsOnlyWhenTheProgramStarted) {
    ArgdumpCapture cap(scratch.path());
    const std::string exe = joinPath(dir, "ps & it's \xE2\x80\x98x\xE2\x80\x99.exe");
    copyTo(argdumpConsoleExe(), exe);
    auto st = startProcessRunAs(exe, "", dir);
    if (st) {
        EXPECT_TRUE(cap.wait()) << "PowerShell reported a start that did not happen";
    } else {
        EXPECT_FALSE(cap.wait(2000)) << st.error().message();
        EXPECT_FALSE(st.error().message().empty());
    }
}

TEST_F(Opening, LaunchCommandInSearchesTheProgramPathNotTheFolder) {
    ArgdumpCapture cap(scratch.path());
    const std::string marker = joinPath(scratch.path(), "planted-ran.txt");
    // Planted in the folder: a batch file named like the program, and one found nowhere else.
    writeBatch(joinPath(dir, "argdump.bat"), "@echo planted>\"" + marker + "\"");
    writeBatch(joinPath(dir, "onlyhere.cmd"), "@echo planted>\"" + marker + "\"");
    const std::string oldPath = envVar("PATH").value_or("");
    SetEnvironmentVariableW(L"PATH", toWide(".;" + parentDir(argdumpConsoleExe()) + ";" + oldPath).c_str());

    auto st = LaunchCommandIn(dir, " argdump ");
    ASSERT_TRUE(st) << st.error().message();
    ASSERT_TRUE(cap.wait());
    EXPECT_TRUE(samePath(cap.record().exe, argdumpConsoleExe())) << cap.record().exe;
    EXPECT_TRUE(samePath(cap.record().cwd, dir)) << cap.record().cwd;


    struct Case {
        std::string dir, command, message;
    } cases[] = {
        {dir, "  ", "命令为空"},
        {dir, "onlyhere", "找不到程序: \"onlyhere\""},
        {dir, "C:\\Windows\\notepad.exe", "不是可启动的命令名: \"C:\\\\Windows\\\\notepad.exe\""},
        {dir, "two words", "不是可启动的命令名: \"two words\""},
        {dir, "c:calc", "不是可启动的命令名: \"c:calc\""},
        {" ", "argdump", "主页无法启动命令"},
        {"shell:::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", "argdump", "虚拟位置无法启动命令"},
        {"webdav://host/x", "argdump", "虚拟位置无法启动命令"},
        {joinPath(dir, "nope"), "argdump", "工作目录不存在"},
    };
    for (const auto& c : cases) {
        auto r = LaunchCommandIn(c.dir, c.command);
        ASSERT_FALSE(r) << c.command;
        EXPECT_EQ(r.error().message(), c.message);
    }
    SetEnvironmentVariableW(L"PATH", toWide(oldPath).c_str());
    EXPECT_FALSE(exists(marker));
}

TEST_F(Opening, LaunchPathStartsConsoleAndWindowedPrograms) {
    ArgdumpCapture cap(scratch.path());
    copyTo(argdumpConsoleExe(), joinPath(dir, "c.exe"));
    copyTo(argdumpGuiExe(), joinPath(dir, "g.exe"));
    for (const char* name : {"c.exe", "g.exe"}) {
        cap.reset();
        ASSERT_TRUE(LaunchPath(opening, " " + joinPath(dir, name) + " "));
        ASSERT_TRUE(cap.wait()) << name;
        EXPECT_TRUE(samePath(cap.record().exe, joinPath(dir, name)));
        EXPECT_TRUE(samePath(cap.record().cwd, dir));
    }
    EXPECT_EQ(LaunchPath(opening, "  ").error().message(), "启动：路径为空");
}

// A path is a name: "%NAME%" in it is part of the name, never a reference that is put in.
TEST_F(Opening, LaunchPathExpandsNothingInThePath) {
    ArgdumpCapture cap(scratch.path());
    SetEnvironmentVariableW(L"TARVOK_T_NAME", L"c");
    copyTo(argdumpConsoleExe(), joinPath(dir, "%TARVOK_T_NAME%.exe"));
    copyTo(argdumpConsoleExe(), joinPath(dir, "c.exe"));  // what the reference would name
    copyTo(argdumpConsoleExe(), joinPath(dir, "100%PATH%.exe"));
    for (const char* name : {"%TARVOK_T_NAME%.exe", "100%PATH%.exe"}) {
        cap.reset();
        auto st = LaunchPath(opening, joinPath(dir, name));
        ASSERT_TRUE(st) << name << ": " << st.error().message();
        ASSERT_TRUE(cap.wait()) << name;
        EXPECT_TRUE(samePath(cap.record().exe, joinPath(dir, name))) << cap.record().exe;
    }
    SetEnvironmentVariableW(L"TARVOK_T_OPENDIR", toWide(dir).c_str());
    EXPECT_EQ(LaunchPath(opening, "%TARVOK_T_OPENDIR%\\c.exe").error().message(), "启动：路径不存在（%TARVOK_T_OPENDIR%\\c.exe）");
    SetEnvironmentVariableW(L"TARVOK_T_OPENDIR", nullptr);
    SetEnvironmentVariableW(L"TARVOK_T_NAME", nullptr);
}

TEST_F(Opening, UrlsOfOtherSchemesAreRefused) {
    for (const char* url : {"file:///C:/Windows/System32/calc.exe", "javascript:alert(1)", "C:\\Windows\\notepad.exe",
                            "ms-settings:privacy", "shell:::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", "httpx://a", ""}) {
        auto st = openExternalURL(url);
        ASSERT_FALSE(st) << url;
        EXPECT_EQ(st.error().message().rfind("只能打开 http、https 或 mailto 链接", 0), 0u) << url;
    }
}

namespace {

// The machine's mail handler replaced by the windowed argdump while it lives, then put back.
class MailHandlerStandIn {
public:
    MailHandlerStandIn() : old_(regText(HKEY_LOCAL_MACHINE, kCommand, "")) { set("\"" + argdumpGuiExe() + "\" \"%1\""); }
    ~MailHandlerStandIn() {
        if (old_) set(*old_);
        else RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, toWide(kCommand).c_str(), nullptr);
    }
    MailHandlerStandIn(const MailHandlerStandIn&) = delete;
    MailHandlerStandIn& operator=(const MailHandlerStandIn&) = delete;
    static constexpr const char* kCommand = "Software\\Classes\\mailto\\shell\\open\\command";

private:
    static void set(const std::string& value) {
        const std::wstring w = toWide(value);
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, toWide(kCommand).c_str(), nullptr, REG_SZ, w.c_str(),
                        DWORD((w.size() + 1) * sizeof(wchar_t)));
    }
    std::optional<std::string> old_;
};

}  // namespace

// The page's OpenExternal: "://" addresses and "mailto:" ones are addresses, of which mail and web
// addresses go to their registered handler and other schemes are refused before any program is
// asked; everything else is an item, which opens with its default program when it exists.
TEST_F(Opening, OpenExternalHandsOnMailAndWebAddressesOnly) {
    ArgdumpCapture cap(scratch.path());
    {
        MailHandlerStandIn mail;
        // Never the real handler: it would start the host's own mail program.
        ASSERT_EQ(regText(HKEY_LOCAL_MACHINE, MailHandlerStandIn::kCommand, ""), "\"" + argdumpGuiExe() + "\" \"%1\"");
        ASSERT_TRUE(OpenExternal(opening, " mailto:someone@example.org?subject=hi "));
        ASSERT_TRUE(cap.wait());
        EXPECT_EQ(cap.record().args, std::vector<std::string>{"mailto:someone@example.org?subject=hi"}) << cap.record().cmdline;
    }

    // Registered or not, another scheme never reaches a program: an address of it is refused, and
    // without "://" it is no address but a name, which no item has.
    TestClassKey other("tarvok-test");
    other.set("", "URL Protocol", "");
    other.set("shell\\open\\command", "", "\"" + argdumpGuiExe() + "\" \"%1\"");
    for (const char* target : {"tarvok-test://run", "file:///C:/Windows/notepad.exe", "httpx://a", "C:\\a\\b://c"}) {
        auto st = OpenExternal(opening, target);
        ASSERT_FALSE(st) << target;
        EXPECT_EQ(st.error().message(), std::string("只能打开 http、https 或 mailto 链接: ") + target);
    }
    for (const char* target : {"tarvok-test:run", "javascript:alert(1)", "ms-settings:privacy", "shell:startup", "vbscript:x"}) {
        auto st = OpenExternal(opening, target);
        ASSERT_FALSE(st) << target;
        EXPECT_TRUE(st.error().message().starts_with(std::string("不支持相对路径：") + target)) << st.error().message();
    }
    EXPECT_EQ(OpenExternal(opening, "  ").error().message(), "目标为空");
    EXPECT_EQ(OpenExternal(opening, joinPath(dir, "none.txt")).error().message(), win32Message(ERROR_FILE_NOT_FOUND));

    // A drive path (one letter before the colon) is an item, opened with its program. Had a refused
    // address started argdump, its record could come in here in place of this one.
    TestClassKey ext(".tarvokext");
    ext.set("", "", "Tarvok.ExtTest");
    TestClassKey cls("Tarvok.ExtTest");
    cls.set("shell\\open\\command", "", "\"" + argdumpGuiExe() + "\" \"%1\"");
    const std::string doc = joinPath(dir, "note.tarvokext");
    ASSERT_TRUE(writeFileAtomic(doc, "x"));
    cap.reset();
    ASSERT_TRUE(OpenExternal(opening, doc));
    ASSERT_TRUE(cap.wait());
    EXPECT_EQ(cap.record().args, std::vector<std::string>{doc});
}

// A file that no program is associated with is not reported opened: the chain ends at the
// system's choice of program, which Wine lacks, so the user is told why. (Wine's system menu
// lists "open" for such a file and reports it carried out, having opened nothing.)
TEST_F(Opening, AFileWithoutAProgramIsNotReportedOpened) {
    if (!runningUnderWine()) GTEST_SKIP() << "Windows shows its choice of program here";
    ArgdumpCapture cap(scratch.path());
    const std::string doc = joinPath(dir, "notes.tarvoknoprog");
    ASSERT_TRUE(writeFileAtomic(doc, "x"));
    ASSERT_FALSE(hasRegisteredProgram(doc));
    auto st = OpenPath(opening, test::noOwners(), doc);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message().rfind("没有与「notes.tarvoknoprog」关联的程序，也无法选择打开方式：", 0), 0u)
        << st.error().message();
    EXPECT_FALSE(cap.arrived());

    // A type that names its program still opens with it.
    TestClassKey ext(".tarvokwithprog");
    ext.set("", "", "Tarvok.WithProg");
    TestClassKey cls("Tarvok.WithProg");
    cls.set("shell\\open\\command", "", "\"" + argdumpGuiExe() + "\" \"%1\"");
    const std::string known = joinPath(dir, "notes.tarvokwithprog");
    ASSERT_TRUE(writeFileAtomic(known, "x"));
    EXPECT_TRUE(hasRegisteredProgram(known));
    ASSERT_TRUE(OpenPath(opening, test::noOwners(), known));
    ASSERT_TRUE(cap.wait());
    EXPECT_EQ(cap.record().args, std::vector<std::string>{known});
}

namespace {

// Closes the windowed argdump's window, so that the program ends.
void closeArgdumpWindows() {
    while (HWND h = FindWindowW(L"ArgdumpWindow", nullptr)) {
        PostMessageW(h, WM_CLOSE, 0, 0);
        for (int i = 0; i < 200 && IsWindow(h); ++i) Sleep(10);
    }
}

}  // namespace

// A shell location counts as opened only when the file browser shows a window for it.
TEST_F(Opening, AShellLocationThatNoWindowShowsIsReportedAsNotOpened) {
    ArgdumpCapture cap(scratch.path());
    // A browser that shows a titled window.
    SetEnvironmentVariableW(L"ARGDUMP_WINDOW", L"1");
    auto shown = openShellLocationWith(argdumpGuiExe(), "shell:::{645FF040-5081-101B-9F08-00AA002F954E}");
    SetEnvironmentVariableW(L"ARGDUMP_WINDOW", nullptr);
    closeArgdumpWindows();
    EXPECT_TRUE(shown) << shown.error().message();
    ASSERT_TRUE(cap.wait());
    EXPECT_EQ(cap.record().args, std::vector<std::string>{"shell:::{645FF040-5081-101B-9F08-00AA002F954E}"});

    // The system's own: Wine's file browser ends at once on any shell location and shows nothing.
    // Meanwhile another program adds a notification icon, which makes the file browser's program
    // show its notification area: that is no window of the location.
    if (!runningUnderWine()) return;
    std::thread trayIcon([] {
        Sleep(300);
        HWND owner = CreateWindowExW(0, L"STATIC", L"tray owner", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        NOTIFYICONDATAW icon{};
        icon.cbSize = sizeof icon;
        icon.hWnd = owner;
        icon.uID = 1;
        icon.uFlags = NIF_ICON | NIF_TIP;
        icon.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        wcscpy_s(icon.szTip, L"another program");
        Shell_NotifyIconW(NIM_ADD, &icon);
        Sleep(2000);
        Shell_NotifyIconW(NIM_DELETE, &icon);
        DestroyWindow(owner);
    });
    auto bin = OpenPath(opening, test::noOwners(), "  shell:::{645FF040-5081-101B-9F08-00AA002F954E} ");
    trayIcon.join();
    ASSERT_FALSE(bin);
    EXPECT_EQ(bin.error().message(), "系统文件浏览器没有打开「shell:::{645FF040-5081-101B-9F08-00AA002F954E}」");
}

TEST(ProgramProbe, SubsystemFromTheHeaderOrNoAnswer) {
    ScratchDir scratch("peprobe");
    EXPECT_EQ(peSubsystemOf(argdumpConsoleExe()), std::optional<uint16_t>(kSubsystemWindowsCui));
    EXPECT_EQ(peSubsystemOf(argdumpGuiExe()), std::optional<uint16_t>(kSubsystemWindowsGui));
    std::string exe = readFile(argdumpConsoleExe()).value();
    const uint32_t lfanew = uint8_t(exe[60]) | uint8_t(exe[61]) << 8 | uint8_t(exe[62]) << 16 | uint32_t(uint8_t(exe[63])) << 24;
    std::string noLfanew = exe, romMagic = exe, noMz = exe;
    noLfanew[60] = noLfanew[61] = noLfanew[62] = noLfanew[63] = 0;
    romMagic[lfanew + 24] = 0x07;
    romMagic[lfanew + 25] = 0x01;  // 0x107: a ROM image
    noMz[0] = 'X';
    const struct {
        const char* name;
        std::string bytes;
    } broken[] = {{"short.exe", exe.substr(0, 63)}, {"nomz.exe", noMz}, {"lfanew0.exe", noLfanew}, {"rom.exe", romMagic}};
    for (const auto& b : broken) {
        const std::string p = scratch.file(b.name);
        ASSERT_TRUE(writeFileAtomic(p, b.bytes));
        EXPECT_FALSE(peSubsystemOf(p)) << b.name;
    }
    EXPECT_FALSE(peSubsystemOf(scratch.file("missing.exe")));
}

}  // namespace
