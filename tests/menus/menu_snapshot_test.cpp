// Menu snapshots and the invocation of a chosen entry: the one-shot table, the label walk,
// registry verbs started for real with their command lines, and the elevation refusal.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "menus/comprobe_isolated_windows.h"
#include "menus/menu_invoke.h"
#include "menus/menu_methods.h"
#include "menus/shellmenu_registry_windows.h"
#include "shell/elevate_windows.h"
#include "shell/runas_windows.h"
#include "tests/fixtures/argdump/argdump_capture.h"
#include "tests/support/menu_fakes.h"
#include "tests/support/test_support.h"

using namespace tarvok;

namespace {

SnapMenuItem verb(std::string label, std::string command, bool elevate = false) {
    SnapMenuItem i;
    i.label = std::move(label);
    i.command = std::move(command);
    i.elevate = elevate;
    return i;
}

SnapMenuItem extension(std::string label, std::string clsid, uint32_t cmdId, std::vector<SnapMenuItem> kids = {}) {
    SnapMenuItem i;
    i.label = std::move(label);
    i.kind = 1;
    i.clsid = std::move(clsid);
    i.cmdId = cmdId;
    i.children = std::move(kids);
    return i;
}

// Routes that record what they were asked to do.
struct Recorder {
    std::vector<std::string> calls;
    Status elevatedAnswer;
    MenuInvokeRoutes routes() {
        return MenuInvokeRoutes{
            [](const std::string& c, const std::string& p) { return substitutePathPlaceholders(c, p); },
            [this](const std::string& c, const std::string& d) -> Status {
                calls.push_back("launch " + c + " | " + d);
                return {};
            },
            [this](const std::string& c, const std::string& d) -> Status {
                calls.push_back("elevated " + c + " | " + d);
                return elevatedAnswer;
            },
            [this](const std::string& clsid, const std::string& path, uint32_t id, const std::vector<std::string>& labels) -> Status {
                std::string l;
                for (const auto& s : labels) l += "/" + s;
                calls.push_back("ext " + clsid + " " + path + " " + std::to_string(id) + " " + l);
                return {};
            },
        };
    }
};

// Waits for a file a started child writes (the child is not watched by the code under test).
bool appears(const std::string& path, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (test::exists(path) && !test::readText(path).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string messageOf(const Status& s) { return s ? std::string("ok") : s.error().message(); }

}  // namespace

TEST(MenuSnapshots, OneShotIdsAndTheBound) {
    MenuSnapshotTable table;
    Recorder rec;
    const int64_t a = table.store({"C:\\x\\a.txt", false, {verb("打开(&O)", "notepad.exe %1")}});
    const int64_t b = table.store({"C:\\x", true, {verb("终端", "cmd.exe")}});
    EXPECT_EQ(b, a + 1);
    EXPECT_TRUE(invokeSnapshotItem(table, a, 0, rec.routes()));
    EXPECT_EQ(messageOf(invokeSnapshotItem(table, a, 0, rec.routes())), "系统菜单已失效，请重试");
    // An index equal to the item count is refused and still consumes the snapshot.
    EXPECT_EQ(messageOf(invokeSnapshotItem(table, b, 1, rec.routes())), "系统菜单项越界，请重试");
    EXPECT_EQ(messageOf(invokeSnapshotItem(table, b, 0, rec.routes())), "系统菜单已失效，请重试");
    EXPECT_EQ(messageOf(invokeSnapshotItem(table, b + 100, 0, rec.routes())), "系统菜单已失效，请重试");

    // 33 menus never chosen: the 34th insertion empties the table first.
    std::vector<int64_t> ids;
    for (int i = 0; i < 34; ++i) ids.push_back(table.store({"C:\\x", true, {verb("v", "cmd.exe")}}));
    EXPECT_EQ(table.size(), 1u);
    EXPECT_EQ(messageOf(invokeSnapshotItem(table, ids[0], 0, rec.routes())), "系统菜单已失效，请重试");
    EXPECT_EQ(messageOf(invokeSnapshotItem(table, ids[32], 0, rec.routes())), "系统菜单已失效，请重试");
    EXPECT_TRUE(invokeSnapshotItem(table, ids[33], 0, rec.routes()));
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0], "launch notepad.exe \"C:\\x\\a.txt\" | C:\\x");
}

TEST(MenuSnapshots, LabelPathsWalkTheShownTree) {
    MenuSnapshotTable table;
    Recorder rec;
    const std::vector<SnapMenuItem> items{
        verb("编辑(&E)", "notepad.exe \"%1\""),
        extension("压缩工具", "{11111111-2222-3333-4444-555555555555}", 2,
                  {extension("添加到压缩包(&A)", "{11111111-2222-3333-4444-555555555555}", 3),
                   extension("R&&D 工具", "{11111111-2222-3333-4444-555555555555}", 4)}),
    };
    struct Case {
        std::vector<std::string> labels;
        std::string result;
    } cases[] = {
        // The page sends the labels it shows (accelerator marks removed); both sides are compared so.
        {{"压缩工具", "添加到压缩包(A)"}, "ok"},
        {{"压缩工具", "添加到压缩包(&A)"}, "ok"},
        {{"压缩工具", "添加到压缩包"}, "未找到系统菜单项：添加到压缩包"},
        {{"编辑(E)", "更多"}, "系统菜单项无下级：编辑(E)"},
        {{"不存在(&N)"}, "未找到系统菜单项：不存在(N)"},
        {{}, "系统菜单项为空，请重试"},
    };
    for (const auto& c : cases) {
        const int64_t id = table.store({"C:\\d\\a.txt", false, items});
        EXPECT_EQ(messageOf(invokeSnapshotItemByLabels(table, id, c.labels, rec.routes())), c.result) << c.labels.size();
        EXPECT_EQ(messageOf(invokeSnapshotItemByLabels(table, id, {"编辑"}, rec.routes())), "系统菜单已失效，请重试");
    }
    // The child keeps the label path exactly as the page sent it and its own command identifier.
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0], "ext {11111111-2222-3333-4444-555555555555} C:\\d\\a.txt 3 /压缩工具/添加到压缩包(A)");
    EXPECT_EQ(rec.calls[1], "ext {11111111-2222-3333-4444-555555555555} C:\\d\\a.txt 3 /压缩工具/添加到压缩包(&A)");
}

TEST(MenuSnapshots, KindsAndTheElevationRefusal) {
    MenuSnapshotTable table;
    Recorder rec;
    SnapMenuItem listed = verb("共享", "");
    listed.kind = -1;
    SnapMenuItem flat = extension("扁平项", "{AAAAAAAA-2222-3333-4444-555555555555}", 7);
    flat.flat = true;
    const std::vector<SnapMenuItem> items{verb("以管理员身份运行", "\"C:\\t\\setup.exe\" %*", true), listed, flat};

    // A declined prompt stops there: nothing else starts the program, and the page is told so.
    rec.elevatedAnswer = fail(Error("操作已被用户取消。", &errElevationCancelledTag));
    EXPECT_EQ(messageOf(invokeSnapshotItem(table, table.store({"C:\\t\\setup.exe", false, items}), 0, rec.routes())),
              "已取消管理员权限提示，程序未启动");
    rec.elevatedAnswer = fail(Error("找不到文件"));
    EXPECT_EQ(messageOf(invokeSnapshotItem(table, table.store({"C:\\t\\setup.exe", false, items}), 0, rec.routes())),
              "以管理员身份启动失败: 找不到文件（可在资源管理器中右键该文件→以管理员身份运行）");
    EXPECT_EQ(messageOf(invokeSnapshotItem(table, table.store({"C:\\t\\setup.exe", false, items}), 1, rec.routes())),
              "该条目由第三方插件提供，暂不支持直接执行");
    EXPECT_TRUE(invokeSnapshotItem(table, table.store({"C:\\t\\setup.exe", false, items}), 2, rec.routes()));
    ASSERT_EQ(rec.calls.size(), 3u);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(rec.calls[i], "elevated \"C:\\t\\setup.exe\" | C:\\t");
    EXPECT_EQ(rec.calls[2], "ext  C:\\t\\setup.exe 7 /扁平项");  // a flat item goes without its CLSID
}

// The run-as chain the menu uses: a prompt declined on the shell's route ends the chain (PowerShell
// is never asked) and the menu reports the refusal, not a failed start.
TEST(MenuSnapshots, TheRunAsChainsRefusalReachesThePage) {
    std::vector<std::string> tried;
    RunAsRoutes declined{
        [&](const std::string& path, const std::string& verb) -> Status {
            tried.push_back("verb " + verb + " " + path);
            return fail("没有该菜单项");
        },
        [&](const std::string& file, const std::string& params, const std::string&) -> Status {
            tried.push_back("shell " + file + " " + params);
            return fail(Error("操作已被用户取消。", &errElevationCancelledTag));
        },
        [&](const std::string& program, const std::string&, const std::string&) -> Status {
            tried.push_back("powershell " + program);
            return {};
        },
    };
    MenuInvokeRoutes routes = test::programMenuRoutes();
    routes.runElevated = [&](const std::string& c, const std::string& d) { return runElevatedVia(declined, c, d); };
    MenuSnapshotTable table;
    const std::vector<SnapMenuItem> items{verb("以管理员身份运行", "\"C:\\t\\setup.exe\" /quiet", true),
                                          verb("以管理员身份运行", "\"C:\\t\\setup.exe\"", true)};
    for (int64_t index : {0, 1})
        EXPECT_EQ(messageOf(invokeSnapshotItem(table, table.store({"C:\\t\\setup.exe", false, items}), index, routes)),
                  "已取消管理员权限提示，程序未启动");
    ASSERT_EQ(tried.size(), 3u);
    EXPECT_EQ(tried[0], "shell C:\\t\\setup.exe /quiet");
    EXPECT_EQ(tried[1], "verb runas C:\\t\\setup.exe");
    EXPECT_EQ(tried[2], "shell C:\\t\\setup.exe ");
}

// The real routes: the command line runs with the item (or the folder) in place of its
// placeholder, in the working folder of the menu.
TEST(MenuSnapshots, RegistryVerbsRunWithTheirCommandLines) {
    test::ScratchDir dir("menuverb");
    const std::string folder = dir.file("子 目录");
    ASSERT_TRUE(createDirs(folder));
    const std::string file = folder + "\\源 文件.txt";
    ASSERT_TRUE(writeFileAtomic(file, "内容"));

    // A file's verb: %1 is the file in quotes, the working folder is its parent.
    MenuSnapshotTable table;
    const MenuInvokeRoutes routes = test::programMenuRoutes();
    const std::vector<SnapMenuItem> fileVerbs{verb("复制一份", "cmd.exe /c copy %1 copied.txt")};
    ASSERT_TRUE(invokeSnapshotItem(table, table.store({file, false, fileVerbs}), 0, routes));
    ASSERT_TRUE(appears(folder + "\\copied.txt"));
    EXPECT_EQ(test::readText(folder + "\\copied.txt"), "内容");

    // A background verb: %V is the folder in quotes, and the folder is the working folder.
    const std::vector<SnapMenuItem> bgVerbs{verb("列出", "cmd.exe /c dir /b %V > listing.txt")};
    ASSERT_TRUE(invokeSnapshotItem(table, table.store({folder, true, bgVerbs}), 0, routes));
    ASSERT_TRUE(appears(folder + "\\listing.txt"));
    EXPECT_NE(test::readText(folder + "\\listing.txt").find("copied.txt"), std::string::npos);

    // An elevated verb runs as administrator (the system here starts it without a prompt).
    const std::vector<SnapMenuItem> elevated{verb("提权写入", "cmd.exe /c echo elevated> elevated.txt", true)};
    ASSERT_TRUE(invokeSnapshotItem(table, table.store({file, false, elevated}), 0, routes));
    ASSERT_TRUE(appears(folder + "\\elevated.txt"));

    // A program that is not there fails through every route with the last route's error.
    const std::vector<SnapMenuItem> missing{verb("坏命令", "\"" + dir.file("无此程序.exe") + "\" %1")};
    auto st = invokeSnapshotItem(table, table.store({file, false, missing}), 0, routes);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message().rfind("启动失败: ", 0), 0u) << st.error().message();
    EXPECT_EQ(messageOf(shellExecuteCommandLine("   ", folder)), "命令为空");
}

// A verb whose program is a batch file: the interpreter would act on "&", "^", "(" and "!" in the
// names, so they must reach the program the batch file hands its arguments to exactly as on disk.
// (Wine's interpreter expands a "%" it has put in once more, so no name here holds one; the line
// itself is checked by the template filler's own tests.)
TEST(MenuSnapshots, BatchVerbsHandHostileNamesOnUnchanged) {
    test::ScratchDir dir("menubat");
    test::ArgdumpCapture cap(dir.path());
    const std::string folder = dir.file("verb & it's (x) ^");
    ASSERT_TRUE(createDirs(folder));
    const std::string batch = folder + "\\fwd & it's.cmd";
    ASSERT_TRUE(writeFileAtomic(batch, "@\"" + test::argdumpConsoleExe() + "\" %*\r\n"));
    MenuSnapshotTable table;
    const MenuInvokeRoutes routes = test::programMenuRoutes();
    for (const char* name : {"a&b ^^ it's.txt", "(paren) !bang! semi;comma,eq=.txt", "文件 名 & x.txt"}) {
        const std::string file = folder + "\\" + name;
        ASSERT_TRUE(writeFileAtomic(file, "x"));
        struct Case {
            std::string command;
            std::vector<std::string> args;
        };
        for (const Case& c : {Case{"\"" + batch + "\" \"%1\"", {file}}, Case{"\"" + batch + "\" %1 %W", {file, folder}}}) {
            cap.reset();
            const std::vector<SnapMenuItem> items{verb("批处理", c.command)};
            ASSERT_TRUE(invokeSnapshotItem(table, table.store({file, false, items}), 0, routes)) << c.command;
            ASSERT_TRUE(cap.wait()) << name << " | " << c.command;
            EXPECT_EQ(cap.record().args, c.args) << name << " | " << c.command << " | " << cap.record().cmdline;
            EXPECT_TRUE(iequalsAscii(cap.record().cwd, folder)) << cap.record().cwd;
        }
    }
}

TEST(MenuSnapshots, PowerShellCommandIsOneArgument) {
    for (const char* p : {"powershell", "PowerShell.EXE", "\"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe\"", "pwsh"})
        EXPECT_TRUE(isPowershellExe(p)) << p;
    for (const char* p : {"powershell_ise.exe", "cmd.exe", "C:\\pwsh\\tool.exe", ""}) EXPECT_FALSE(isPowershellExe(p)) << p;

    auto s = splitPSCommandArgs("-NoProfile \"-ExecutionPolicy\" Bypass -Command  Get-Item 'a b' | Out-File x ");
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s.leading, (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"}));
    EXPECT_EQ(s.command, "Get-Item 'a b' | Out-File x");
    EXPECT_TRUE(splitPSCommandArgs("/c").found);
    EXPECT_FALSE(splitPSCommandArgs("-NoProfile -File x.ps1").found);
    std::string many;
    for (int i = 0; i < 33; ++i) many += "-x ";
    EXPECT_FALSE(splitPSCommandArgs(many + "-c go").found);  // only the first 33 tokens are looked at
}

TEST(MenuSnapshots, PageViewAndProbe) {
    SnapMenuItem sub = extension("工具(&T)", "{11111111-2222-3333-4444-555555555555}", 2,
                                 {extension("A&&B", "{11111111-2222-3333-4444-555555555555}", 3)});
    sub.icon = "iVBORw0KGgo=";
    auto j = sysMenuJson(9, {verb("打开(&O)", "x"), sub});
    EXPECT_EQ(nlohmann::json(j), nlohmann::json::parse(R"j({"id":9,"items":["打开(O)","工具(T)"],"icons":["","iVBORw0KGgo="],
        "subItems":[{"label":""},{"label":"工具(T)","icon":"iVBORw0KGgo=","cmdId":2,"children":[{"label":"A&B","cmdId":3}]}]})j"));

    // The probe asks the registry-only source for a temporary text file and the home folder,
    // and leaves no probe file behind.
    std::vector<std::string> asked;
    const MenuProviders fake{nullptr, nullptr, [&](const std::string& p) {
                                 asked.push_back(p);
                                 return std::vector<SnapMenuItem>{verb(isDirectory(p) ? "浏览" : "编辑", "x")};
                             }};
    auto probe = systemMenuProbe(fake);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(probe["file"], nlohmann::json::array({"编辑"}));
    EXPECT_EQ(probe["folder"], nlohmann::json::array({"浏览"}));
    EXPECT_EQ(probe["lastError"], "");
    EXPECT_NE(baseName(asked[1]).rfind("cv-menu-probe-", 0), std::string::npos);
    EXPECT_FALSE(pathExists(asked[1]));
    EXPECT_EQ(systemMenuProbe(MenuProviders{})["lastError"], "注册表未枚举到系统菜单项（受限环境或处理器全部失效）");
}

// A verb registered for a file type in the current user's classes is in the file's menu and
// runs with its command line on the file.
TEST(MenuSnapshots, RegisteredVerbFromTheFileMenu) {
    const std::wstring ext = L"Software\\Classes\\.tvkmenupage";
    const std::wstring progId = L"Software\\Classes\\Tarvok.MenuPageTest";
    auto setDefault = [](const std::wstring& key, const std::wstring& value) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr), ERROR_SUCCESS);
        RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD((value.size() + 1) * 2));
        RegCloseKey(k);
    };
    setDefault(ext, L"Tarvok.MenuPageTest");
    setDefault(progId + L"\\shell\\stamp", L"盖章(&S)");
    setDefault(progId + L"\\shell\\stamp\\command", L"cmd.exe /c copy %1 stamped.txt");
    struct Cleanup {
        std::wstring a, b;
        ~Cleanup() {
            RegDeleteTreeW(HKEY_CURRENT_USER, a.c_str());
            RegDeleteTreeW(HKEY_CURRENT_USER, b.c_str());
        }
    } cleanup{ext, progId};

    test::ScratchDir dir("menureg");
    const std::string file = dir.file("报告 一.tvkmenupage");
    ASSERT_TRUE(writeFileAtomic(file, "盖章内容"));
    const auto items = test::programMenuProviders().forPath(file);
    MenuSnapshotTable table;
    const auto menu = sysMenuJson(table.store({file, false, items}), items);
    const auto& labels = menu["items"];
    const auto at = std::find(labels.begin(), labels.end(), "盖章(S)");
    ASSERT_NE(at, labels.end()) << menu.dump();
    ASSERT_TRUE(invokeSnapshotItem(table, menu["id"].get<int64_t>(), at - labels.begin(), test::programMenuRoutes()));
    ASSERT_TRUE(appears(dir.file("stamped.txt")));
    EXPECT_EQ(test::readText(dir.file("stamped.txt")), "盖章内容");
}
