// Creating, editing and deleting plug-ins as the settings form does: the test run, where the
// program goes, what an edit keeps and drops, a delete that meets a link, and the program's own
// work folders in the plug-in root, which no lookup takes for plug-ins.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "plugins/manifest.h"
#include "plugins/fs_manifests.h"
#include "plugins/plugin_authoring.h"
#include "plugins/pluginmarket.h"
#include "tests/plugins/plugin_test_support.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace tarvok::test;

namespace {

struct Authoring {
    explicit Authoring(const std::string& root)
        : root(root), folders(std::make_shared<PluginFolders>(foldersOf(root, "builtin"))), a(folders) {}
    std::string root;
    std::shared_ptr<PluginFolders> folders;
    PluginAuthoring a;
};

std::string form(nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json j{{"id", "cv.action.x"}, {"name", "x"}, {"version", "1.0.0"}, {"type", "action"}, {"label", "Run x"},
                     {"input", "stdin-json"}, {"target", "files"}, {"ext", "zip"}, {"timeout", 30}};
    j.update(extra);
    return j.dump();
}

ActionManifest onDisk(const std::string& dir) {
    auto m = readManifestIn(dir);
    EXPECT_TRUE(m) << dir;
    return m ? *m : ActionManifest{};
}

void copyFixture(const std::string& to) {
    ASSERT_TRUE(createDirs(parentDir(to)));
    ASSERT_TRUE(CopyFileW(toWide(actionfixExe()).c_str(), toWide(to).c_str(), FALSE));
}

TEST(PluginAuthoring, Names) {
    EXPECT_FALSE(validActionName(std::string(81, 'a')));
    EXPECT_TRUE(validActionName(std::string(80, 'a')));
    std::string chinese;
    for (int i = 0; i < 26; ++i) chinese += "字";
    EXPECT_TRUE(validActionName(chinese));  // 78 bytes
    for (const char* bad : {"", "  ", ".", "..", "a/b", "a\\b", "a:b", "a*", "a?", "a\"", "a<", "a>", "a|"})
        EXPECT_FALSE(validActionName(bad)) << bad;
}

TEST(PluginAuthoring, CreatePlacesTheProgram) {
    ScratchDir scratch("authcreate");
    const std::string root = joinPath(scratch.path(), "plugins");
    Authoring t(root);
    const std::string outside = joinPath(scratch.path(), "elsewhere\\tool & co.exe");
    copyFixture(outside);

    auto r = t.a.create(root, " x ", form(), outside);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(nlohmann::json::parse(*r), (nlohmann::json{{"status", "ok"}, {"output", "actionfix"}, {"cmd", "tool & co.exe"}}));
    EXPECT_TRUE(exists(joinPath(root, "x\\tool & co.exe")));
    ActionManifest m = onDisk(joinPath(root, "x"));
    EXPECT_EQ(m.cmd, "tool & co.exe");
    EXPECT_EQ(m.type, "action");
    EXPECT_EQ(readText(joinPath(root, "x\\plugin.json")), manifestText(m));
    EXPECT_EQ(t.a.create(root, "x", form(), outside).error().message(), "目录已存在：" + joinPath(root, "x") + "（请换一个插件名）");

    // A program already inside the folder: referenced, not copied.
    copyFixture(joinPath(root, "rel\\vendor\\x.exe"));
    r = t.a.create(root, "rel", form(), ".\\vendor\\x.exe");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(onDisk(joinPath(root, "rel")).cmd, "vendor/x.exe");
    copyFixture(joinPath(root, "abs\\bin\\x.exe"));
    std::string upper = joinPath(root, "ABS\\BIN\\x.exe");
    r = t.a.create(root, "abs", form(), upper);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(onDisk(joinPath(root, "abs")).cmd, "BIN/x.exe");  // the folder part as the form gave it
    EXPECT_EQ(namesIn(joinPath(root, "abs")), (std::vector<std::string>{"bin", "plugin.json"}));

    const struct {
        const char* name;
        std::string json, exe, message;
    } refusals[] = {
        {"a/b", form(), outside, "插件名非法（不能含 \\/:*?\"<>| 等字符）"},
        {"n1", form(), " ", "未指定 exe 文件（可填绝对路径，或相对插件目录的路径如 vendor/7z.exe）"},
        {"n2", "{", outside, "清单解析失败：不是有效的 JSON"},
        {"n3", form({{"label", ""}}), outside, "id / 菜单文案必填"},
        {"n4", form({{"id", "../up"}}), outside, "插件 id 非法：../up（须为普通名称，不能含 \\/:*?\"<>| 等字符）"},
        {"n5", form({{"previewUi", "../p.html"}}), outside, "预览页入口非法：../p.html（须为插件目录内的相对路径，如 preview.html）"},
        {"n6", form(), "vendor/none.exe", "exe 文件不存在：" + joinPath(root, "n6\\vendor\\none.exe") + "（相对路径以插件目录为基准）"},
    };
    for (const auto& c : refusals) {
        auto bad = t.a.create(root, c.name, c.json, c.exe);
        ASSERT_FALSE(bad) << c.name;
        EXPECT_EQ(bad.error().message(), c.message);
        EXPECT_FALSE(exists(joinPath(root, std::string(c.name) + "\\plugin.json")));
    }
    auto wrongType = t.a.create(root, "n7", form({{"timeout", "30"}}), outside);
    ASSERT_FALSE(wrongType);
    EXPECT_TRUE(wrongType.error().message().starts_with("清单解析失败：")) << wrongType.error().message();
}

// A program that does not end within the limit (one with a window) is accepted with a warning.
TEST(PluginAuthoring, SlowProgramIsAcceptedWithAWarning) {
    ScratchDir scratch("authslow");
    const std::string root = joinPath(scratch.path(), "plugins");
    const std::string exe = joinPath(scratch.path(), "gui\\slow.exe");
    copyFixture(exe);
    writeBytes(joinPath(scratch.path(), "gui\\actionfix-defaults.txt"), "--print\nstarted\n--sleep\n60000\n");
    Authoring t(root);
    auto r = t.a.create(root, "slow", form(), exe);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(nlohmann::json::parse(*r), (nlohmann::json{{"status", "warn"}, {"output", "started"}, {"cmd", "slow.exe"}}));
}

TEST(PluginAuthoring, EditKeepsAndDrops) {
    ScratchDir scratch("authedit");
    const std::string root = scratch.path();
    const std::string dir = writePlugin(root, "p", R"({"id":"p","name":"P","type":"action","cmd":"old.exe","label":"L",
        "dblclick":true,"hotkey":"Ctrl+P","category":"c","cmdFallbacks":["f.exe"],"listIcon":false,"fileDrop":true,
        "menus":[{"key":"m1","label":"one","target":"dir","ext":"rar","alwaysOnTop":true},{"key":"m2","label":"two","ext":"rar"}]})");
    Authoring t(root);
    auto r = t.a.update(root, "p", form({{"id", "p"}, {"target", "files"}, {"ext", " zip,7z "}}), "");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(nlohmann::json::parse(*r), (nlohmann::json{{"status", "ok"}, {"output", ""}, {"cmd", "old.exe"}}));
    ActionManifest m = onDisk(dir);
    EXPECT_EQ(m.cmd, "old.exe");
    EXPECT_TRUE(m.dblclick);
    EXPECT_TRUE(m.fileDrop);
    EXPECT_EQ(m.category, "c");
    EXPECT_EQ(m.cmdFallbacks, std::vector<std::string>{"f.exe"});
    EXPECT_EQ(m.listIcon, std::optional<bool>(false));
    EXPECT_EQ(m.hotkey, "");  // not on the form and not carried over
    ASSERT_EQ(m.menus.size(), 2u);
    EXPECT_EQ(m.menus[0].ext, "");        // its own target has no "files"
    EXPECT_EQ(m.menus[0].alwaysOnTop, std::optional<bool>(true));
    EXPECT_EQ(m.menus[1].ext, "zip,7z");  // the plug-in's target has "files"

    // The form's own menus replace the old ones, keeping the old entry's window switches.
    r = t.a.update(root, "p", form({{"id", "p"}, {"menus", {{{"key", "m1"}, {"label", "new"}, {"alwaysOnTop", false}}}}}), "");
    ASSERT_TRUE(r);
    m = onDisk(dir);
    ASSERT_EQ(m.menus.size(), 1u);
    EXPECT_EQ(m.menus[0].label, "new");
    EXPECT_EQ(m.menus[0].alwaysOnTop, std::optional<bool>(true));

    EXPECT_EQ(t.a.update(root, "nope", form(), "").error().message(), "在插件目录中未找到 nope");
    writePlugin(root, "nocmd", R"({"id":"nocmd","type":"action","label":"L"})");
    EXPECT_EQ(t.a.update(root, "nocmd", form({{"id", "nocmd"}}), "").error().message(), "缺少 cmd（未指定 exe 且原清单无此字段）");
}

TEST(PluginAuthoring, PreviewEdit) {
    ScratchDir scratch("authpreview");
    const std::string root = scratch.path();
    const std::string dir = writePlugin(root, "pv", R"({"id":"pv","name":"Old","type":"preview","ui":"a.html","author":"me","desc":"d"})");
    Authoring t(root);
    auto r = t.a.update(root, "pv", form({{"id", " "}, {"name", " New "}, {"type", "action"}, {"ui", " b.html "}, {"desc", ""}}), "");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(nlohmann::json::parse(*r), (nlohmann::json{{"status", "ok"}, {"output", ""}, {"cmd", ""}}));
    ActionManifest m = onDisk(dir);
    EXPECT_EQ(m.type, "preview");
    EXPECT_EQ(m.id, "pv");
    EXPECT_EQ(m.name, "New");
    EXPECT_EQ(m.ui, "b.html");
    EXPECT_EQ(m.desc, "");
    EXPECT_EQ(m.ext, "zip");
    EXPECT_EQ(m.author, "me");  // the old manifest is the start
    EXPECT_EQ(t.a.update(root, "pv", form({{"type", "preview"}, {"ui", ""}}), "").error().message(),
              "插件预览必须填写界面文件（如 index.html）—— 没有页面就没有可预览的内容");
}

// The plug-in folder goes with everything in it; a link inside is removed as the link or, where
// the system can only reach what it points to (a host link under Wine), left with the folder and
// the delete fails: what a link leads to is never touched.
TEST(PluginAuthoring, DeleteNeverFollowsLinks) {
    ScratchDir scratch("authdelete");
    const std::string root = joinPath(scratch.path(), "plugins");
    const std::string outside = joinPath(scratch.path(), "precious");
    writeBytes(joinPath(outside, "keep.txt"), "keep");
    const std::string plain = writePlugin(root, "plain", R"({"id":"plain","type":"theme","icons":{"file":"<svg/>"}})");
    writeBytes(joinPath(plain, "sub\\x.bin"), "x");
    const bool junction = makeMountPoint(joinPath(plain, "junction"), outside);
    std::vector<std::string> killed, forgotten;
    PluginAuthoring a(std::make_shared<PluginFolders>(foldersOf(root, "builtin")),
                      PluginDeleteHooks{[&](const std::string& d) { killed.push_back(d); },
                                        [&](const std::string& d) { forgotten.push_back(d); }});
    auto removed = a.remove(root, "plain");
    ASSERT_TRUE(removed) << removed.error().message();
    EXPECT_FALSE(exists(plain));
    EXPECT_EQ(readText(joinPath(outside, "keep.txt")), "keep");
    EXPECT_EQ(killed, std::vector<std::string>{"plain"});
    EXPECT_EQ(forgotten, std::vector<std::string>{"plain"});
    EXPECT_EQ(a.remove(root, "plain").error().message(), "在插件目录中未找到 plain");
    if (!junction) GTEST_LOG_(INFO) << "no junction could be made here";

    const std::string linked = writePlugin(root, "linked", R"({"id":"linked","type":"theme","icons":{"file":"<svg/>"}})");
    writeBytes(joinPath(linked, "sub\\x.bin"), "x");
    if (makeHostLink(joinPath(linked, "sub\\escape"), outside)) {
        auto refused = a.remove(root, "linked");
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().message().starts_with("删除插件目录失败（插件可能仍在使用中，先关掉正在浏览的压缩包/连接再试）："))
            << refused.error().message();
        EXPECT_EQ(readText(joinPath(outside, "keep.txt")), "keep");
        EXPECT_FALSE(exists(joinPath(linked, "sub\\x.bin")));  // the rest went
        EXPECT_EQ(forgotten, std::vector<std::string>{"plain"});  // nothing forgotten for a failed delete
    } else {
        GTEST_LOG_(INFO) << "no host link could be made here";
    }

    PluginAuthoring missing(std::make_shared<PluginFolders>(foldersOf(joinPath(scratch.path(), "none"), "builtin")));
    EXPECT_TRUE(missing.remove("", "x").error().message().starts_with("插件目录不可读："));
}

// A plug-in is named by its folder: one whose manifest gives no id (or another id) goes too, and
// nothing but a plug-in folder directly under the root is ever named.
TEST(PluginAuthoring, DeleteNamesThePluginByItsFolder) {
    ScratchDir scratch("authdelname");
    const std::string root = joinPath(scratch.path(), "plugins");
    const std::string noId = writePlugin(root, "无标识", R"({"type":"theme","icons":{"file":"<svg/>"}})");
    const std::string other = writePlugin(root, "folder-b", R"({"id":"some-id","type":"theme","icons":{"file":"<svg/>"}})");
    writeBytes(joinPath(root, "public\\lib.js"), "shared");
    writeBytes(joinPath(scratch.path(), "outside\\plugin.json"), "{}");
    PluginAuthoring a(std::make_shared<PluginFolders>(foldersOf(root, "builtin")));
    struct Case {
        const char* name;
        const char* error;  // the start of the refusal
    } refused[] = {
        {"", "越权路径："},         {"..", "越权路径："},       {"..\\outside", "越权路径："},
        {"../outside", "越权路径："}, {"C:\\x", "越权路径："},  {"public", "在插件目录中未找到 public"},
        {"some-id", "在插件目录中未找到 some-id"},
    };
    for (const auto& c : refused) {
        auto r = a.remove(root, c.name);
        ASSERT_FALSE(r) << c.name;
        EXPECT_TRUE(r.error().message().starts_with(c.error)) << c.name << ": " << r.error().message();
    }
    EXPECT_EQ(readText(joinPath(root, "public\\lib.js")), "shared");
    EXPECT_TRUE(exists(joinPath(scratch.path(), "outside\\plugin.json")));
    EXPECT_TRUE(exists(other));

    ASSERT_TRUE(a.remove(root, "无标识"));
    EXPECT_FALSE(exists(noId));
    ASSERT_TRUE(a.remove(root, "folder-b"));
    EXPECT_FALSE(exists(other));
}

// A merge's backups stay in the plug-in root for a while after an update (and for good when the
// program ends before removing them), holding the old "plugin.json"; the apply child's copy of its
// package lies there while it runs. No scan of any kind lists them, and an edit by id goes to the
// plug-in's own folder, never into a backup.
TEST(PluginAuthoring, WorkFoldersOfMergesAreNoPlugins) {
    ScratchDir scratch("authwork");
    const std::string root = scratch.path();
    const char* oldAction = R"({"id":"a","name":"old","type":"action","cmd":"x.exe","label":"Old"})";
    const std::string backup = writePlugin(root, ".tarvok-old-zz", oldAction);
    const std::string alpha = writePlugin(root, "alpha", R"({"id":"a","name":"A","type":"action","cmd":"x.exe","label":"L"})");
    writePlugin(root, ".tarvok-old-th", R"({"id":"th","type":"theme","icons":{"file":"<svg/>"}})");
    writePlugin(root, ".tarvok-upd-cc", R"({"id":"cc","type":"codec","cmd":"d.exe","exts":["x"]})");
    writePlugin(root, ".Tarvok-Bak-fs", R"({"id":"fs","type":"filesystem","cmd":"p.exe","filesystem":{}})");
    writePlugin(root, ".tarvok-old-pv", R"({"id":"pv","type":"preview","ui":"v.html"})");
    Authoring t(root);

    std::vector<std::string> seen;
    for (const auto& m : t.folders->scan("")) seen.push_back(m.id + "@" + baseName(m.dir));
    EXPECT_EQ(seen, std::vector<std::string>{"a@alpha"});
    EXPECT_TRUE(t.folders->themes("").empty());
    EXPECT_TRUE(t.folders->previews("").empty());
    EXPECT_TRUE(loadFsManifests(*t.folders, "").empty());
    ASSERT_EQ(installedPlugins(*t.folders, "").size(), 1u);
    EXPECT_EQ(installedPlugins(*t.folders, "")[0].dir, alpha);
    auto byFolder = t.folders->findActionIn(".tarvok-old-zz", "a", "");
    ASSERT_TRUE(byFolder);
    EXPECT_EQ(byFolder->dir, alpha);

    EXPECT_EQ(actionDirOf(root, "a").value_or(""), alpha);
    auto r = t.a.update(root, "a", form({{"id", "a"}, {"label", "Edited"}}), "");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(onDisk(alpha).label, "Edited");
    EXPECT_EQ(readText(joinPath(backup, "plugin.json")), oldAction) << "the backup is left as it was";
    auto removed = t.a.remove(root, ".tarvok-old-zz");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(), "在插件目录中未找到 .tarvok-old-zz");
}

}  // namespace
