// The right-click settings scenes through the page methods: registry verbs and extension handlers
// of the test prefix listed with their settings, state and place, switched off and on and edited,
// and every change read back from the registry (the keys come back exactly). Handlers are the
// fixture extension, read by real probe children of the real program.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <sddl.h>

#include "app/file_service.h"
#include "base/registry_tree_windows.h"
#include "base/registry_windows.h"
#include "base/text.h"
#include "menus/comcache.h"
#include "menus/comprobe_isolated_windows.h"
#include "menus/menuscene_methods.h"
#include "tests/fixtures/ctxext/ctxext_fixture.h"
#include "tests/fixtures/ctxext/ctxext_registration.h"
#include "tests/menus/com_log_support.h"
#include "tests/shell/icon_test_support.h"
#include "tests/support/menu_fakes.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace tarvok::test;
using webshell::Json;

namespace {

const HKEY HKCU = HKEY_CURRENT_USER;
const HKEY HKLM = HKEY_LOCAL_MACHINE;

class MenuScenes : public ::testing::Test {
protected:
    void SetUp() override { bindMenuSceneMethods(table, programExtensionItems()); }

    Result<Json> call(const char* name, Json args) {
        auto* h = table.byId(table.idOf(name));
        if (!h) return fail("unbound");
        return (*h)(args);
    }
    Json list(const std::string& scene) {
        auto r = call("GetMenuSceneItems", Json::array({scene}));
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
        return r ? *r : Json::array();
    }
    // The message of a failed change, "" when it succeeded.
    std::string setEnabled(const std::string& scene, const std::string& key, bool on) {
        auto r = call("SetMenuItemEnabled", Json::array({scene, key, on}));
        return r ? std::string() : r.error().message();
    }
    std::string update(const std::string& scene, const std::string& key, const std::string& setting,
                       const std::string& value) {
        auto r = call("UpdateMenuSetting", Json::array({scene, key, setting, value}));
        return r ? std::string() : r.error().message();
    }

    webshell::MethodTable table = makeFileServiceTable();
};

// The entries of a list whose key name is `key`.
std::vector<Json> entries(const Json& items, const std::string& key) {
    std::vector<Json> out;
    for (const auto& i : items)
        if (i.value("keyName", "") == key) out.push_back(i);
    return out;
}

std::wstring verbPath(const std::string& cls, const std::string& verb) {
    return L"Software\\Classes\\" + toWide(cls) + L"\\shell\\" + toWide(verb);
}
std::wstring handlerPath(const std::string& cls, const std::string& sub) {
    return L"Software\\Classes\\" + toWide(cls) + L"\\shellex\\ContextMenuHandlers\\" + toWide(sub);
}

RegTreeCopy tree(HKEY root, const std::wstring& path) {
    auto t = regCopyTree(root, path);
    EXPECT_TRUE(t.has_value()) << toUtf8(path);
    return t.value_or(RegTreeCopy{});
}

std::optional<std::string> value(HKEY root, const std::wstring& path, const wchar_t* name) {
    UniqueHKey key = regOpen(root, path);
    return key ? regString(key.get(), name) : std::nullopt;
}

// A string value of the given type written as it is.
void writeTyped(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type, const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    const std::wstring w = toWide(text);
    RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(w.c_str()), DWORD((w.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

bool showsFixtureBitmap(const std::string& icon) {
    auto img = decodeIconText(icon);
    if (!img) return false;
    FixtureIconColours c{};
    std::copy_n(ctxext::kBitmapTop, 3, c.top);
    std::copy_n(ctxext::kBitmapBottom, 3, c.bottom);
    return showsFixtureIcon(*img, c);
}

// Lets everyone only read a key (and change its permissions back) for as long as it lives.
class ReadOnlyKey {
public:
    ReadOnlyKey(HKEY root, std::wstring path) : root_(root), path_(std::move(path)) { setDacl(L"D:P(A;;KRWD;;;WD)"); }
    ~ReadOnlyKey() { setDacl(L"D:P(A;;KA;;;WD)"); }

private:
    void setDacl(const wchar_t* sddl) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) return;
        if (UniqueHKey key = regOpen(root_, path_, WRITE_DAC)) RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, sd);
        LocalFree(sd);
    }
    HKEY root_;
    std::wstring path_;
};

// ---- registry verbs ----------------------------------------------------------------------------

// Every field as the page receives it, with the values that do and do not count.
TEST_F(MenuScenes, VerbsAreListedWithTheirSettings) {
    TestClassKey full("*\\shell\\tvscene_full");
    full.set("", "MUIVerb", "场景动词");
    full.set("command", "", "notepad.exe \"%1\"");
    full.set("", "Icon", "  ");
    full.set("", "IconResource", "shell32.dll,3");
    full.set("", "Extended", "");
    full.set("", "HasLUAShield", "");
    full.set("", "NeverDefault", "x");
    full.set("", "NoWorkingDirectory", "");
    full.set("", "Position", "Top");           // not exactly "top"
    full.setDword("", "LegacyDisable", 1);     // not a string: the verb stays on
    TestClassKey hidden("*\\shell\\tvscene_hidden");
    hidden.set("", "ProgrammaticAccessOnly", "");
    hidden.set("", "Position", "bottom");
    hidden.set("", "Icon", "C:\\图标.ico,0");

    const Json items = list("file");
    auto f = entries(items, "tvscene_full");
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0]["label"], "场景动词");
    EXPECT_EQ(f[0]["muiVerb"], "场景动词");
    EXPECT_EQ(f[0]["command"], "notepad.exe \"%1\"");
    EXPECT_EQ(f[0]["iconSpec"], "shell32.dll,3");
    EXPECT_FALSE(f[0]["icon"].get<std::string>().empty());  // the generic icon at least
    EXPECT_EQ(f[0]["enabled"], true);
    EXPECT_EQ(f[0]["extended"], true);
    EXPECT_EQ(f[0]["hasLUAshield"], true);
    EXPECT_EQ(f[0]["neverDefault"], true);
    EXPECT_EQ(f[0]["noWorkingDirectory"], true);
    EXPECT_EQ(f[0]["position"], "");
    EXPECT_EQ(f[0]["clsid"], "");
    EXPECT_EQ(f[0]["place"], "machine");
    EXPECT_FALSE(f[0].contains("cmdId"));
    EXPECT_FALSE(f[0].contains("children"));
    std::vector<std::string> keys;
    for (auto it = f[0].begin(); it != f[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"keyName", "label", "command", "icon", "iconSpec", "muiVerb", "enabled",
                                              "extended", "noWorkingDirectory", "neverDefault", "hasLUAshield",
                                              "position", "clsid", "place"}));

    auto h = entries(items, "tvscene_hidden");
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0]["enabled"], false);  // listed although the menus leave it out
    EXPECT_EQ(h[0]["label"], "tvscene_hidden");
    EXPECT_EQ(h[0]["command"], "");
    EXPECT_EQ(h[0]["muiVerb"], "");
    EXPECT_EQ(h[0]["position"], "bottom");
    EXPECT_EQ(h[0]["iconSpec"], "C:\\图标.ico,0");
    EXPECT_EQ(h[0]["extended"], false);

    // Blanks around the scene are trimmed; other scenes read other classes; unknown scenes list nothing.
    EXPECT_EQ(entries(list(" file "), "tvscene_full").size(), 1u);
    EXPECT_TRUE(entries(list("folder"), "tvscene_full").empty());
    EXPECT_EQ(list("global"), Json::array());
    EXPECT_EQ(list("File"), Json::array());
}

// Off writes both values as empty strings, on takes them away again: the key is as it was.
TEST_F(MenuScenes, VerbSwitchedOffAndOnComesBackExactly) {
    TestClassKey verb("Folder\\shell\\tvscene_switch");
    verb.set("", "MUIVerb", "切换我");
    verb.set("command", "", "cmd.exe /c echo");
    verb.setDword("", "Other", 7);
    const std::wstring path = verbPath("Folder", "tvscene_switch");
    const RegTreeCopy before = tree(HKLM, path);

    EXPECT_EQ(setEnabled(" folder ", " tvscene_switch ", false), "");
    for (const wchar_t* name : {L"LegacyDisable", L"ProgrammaticAccessOnly"}) {
        auto copy = regCopyValue(regOpen(HKLM, path).get(), name);
        ASSERT_TRUE(copy.has_value());
        EXPECT_EQ(copy->type, DWORD(REG_SZ));
        EXPECT_EQ(value(HKLM, path, name), "");
    }
    auto listed = entries(list("folder"), "tvscene_switch");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["enabled"], false);
    EXPECT_EQ(listed[0]["label"], "切换我");
    EXPECT_EQ(setEnabled("folder", "tvscene_switch", false), "");  // again: still off

    EXPECT_EQ(setEnabled("folder", "tvscene_switch", true), "");
    EXPECT_EQ(tree(HKLM, path), before);
    EXPECT_EQ(entries(list("folder"), "tvscene_switch")[0]["enabled"], true);
    EXPECT_EQ(setEnabled("folder", "tvscene_switch", true), "");  // nothing to take away
    EXPECT_EQ(tree(HKLM, path), before);
}

// Verbs that are not there, names that would reach other keys, scenes that are not known.
TEST_F(MenuScenes, VerbChangesThatCannotBeMade) {
    TestClassKey verb("Directory\\shell\\tvscene_there");
    verb.set("command", "", "x.exe");
    const RegTreeCopy before = tree(HKLM, verbPath("Directory", "tvscene_there"));
    struct Case {
        const char* scene;
        const char* key;
        const char* error;
    } cases[] = {
        {"directory", "tvscene_missing", "未找到菜单项 Directory\\shell\\tvscene_missing（或权限不足）"},
        {"directory", "tvscene_there\\command", "未找到菜单项 Directory\\shell\\tvscene_there\\command（或权限不足）"},
        {"directory", "", "未找到菜单项 Directory\\shell\\（或权限不足）"},
        {"global", "tvscene_there", "未知场景: global"},
        {"file", "tvscene_there", "未找到菜单项 *\\shell\\tvscene_there（或权限不足）"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(setEnabled(c.scene, c.key, false), c.error) << c.key;
        EXPECT_EQ(update(c.scene, c.key, "extended", "1"), c.error) << c.key;
    }
    EXPECT_EQ(tree(HKLM, verbPath("Directory", "tvscene_there")), before);
    EXPECT_FALSE(value(HKLM, verbPath("Directory", "tvscene_there") + L"\\command", L"LegacyDisable").has_value());
}

// A machine-wide verb that this user may read but not change is refused as not found, and when
// the user has a copy too, neither copy is changed.
TEST_F(MenuScenes, VerbThatMayNotBeChangedIsRefusedWithoutWriting) {
    TestClassKey machine("*\\shell\\tvscene_locked");
    machine.set("command", "", "locked.exe");
    TestClassKey user("*\\shell\\tvscene_locked", HKCU);
    user.set("command", "", "mine.exe");
    const std::wstring path = verbPath("*", "tvscene_locked");
    const RegTreeCopy uBefore = tree(HKCU, path);
    {
        ReadOnlyKey locked(HKLM, path);
        ASSERT_FALSE(regOpen(HKLM, path, KEY_SET_VALUE)) << "the prefix does not refuse writing a read-only key";
        EXPECT_EQ(setEnabled("file", "tvscene_locked", false), "未找到菜单项 *\\shell\\tvscene_locked（或权限不足）");
        EXPECT_EQ(update("file", "tvscene_locked", "muiVerb", "x"), "未找到菜单项 *\\shell\\tvscene_locked（或权限不足）");
        EXPECT_EQ(tree(HKCU, path), uBefore);
        EXPECT_EQ(entries(list("file"), "tvscene_locked").size(), 1u);  // still listed
    }
    EXPECT_FALSE(value(HKLM, path, L"LegacyDisable").has_value());
}

// A verb under the user's and the machine's classes (letter case aside) is one entry with the
// user's settings, placed in both, and every change reaches both copies.
TEST_F(MenuScenes, VerbUnderBothRootsIsListedOnceAndChangedInBoth) {
    TestClassKey machine("*\\shell\\tvscene_both");
    machine.set("", "MUIVerb", "机器的");
    machine.set("command", "", "machine.exe");
    TestClassKey user("*\\shell\\TvScene_Both", HKCU);
    user.set("", "MUIVerb", "用户的");
    user.set("command", "", "user.exe");
    TestClassKey userOnly("*\\shell\\tvscene_useronly", HKCU);
    const std::wstring mPath = verbPath("*", "tvscene_both"), uPath = verbPath("*", "TvScene_Both");
    const RegTreeCopy mBefore = tree(HKLM, mPath), uBefore = tree(HKCU, uPath);

    Json items = list("file");
    auto both = entries(items, "TvScene_Both");
    ASSERT_EQ(both.size(), 1u);
    EXPECT_TRUE(entries(items, "tvscene_both").empty());
    EXPECT_EQ(both[0]["label"], "用户的");
    EXPECT_EQ(both[0]["command"], "user.exe");
    EXPECT_EQ(both[0]["place"], "both");
    ASSERT_EQ(entries(items, "tvscene_useronly").size(), 1u);
    EXPECT_EQ(entries(items, "tvscene_useronly")[0]["place"], "user");

    EXPECT_EQ(setEnabled("file", "TvScene_Both", false), "");
    EXPECT_EQ(value(HKCU, uPath, L"LegacyDisable"), "");
    EXPECT_EQ(value(HKLM, mPath, L"LegacyDisable"), "");
    EXPECT_EQ(value(HKLM, mPath, L"ProgrammaticAccessOnly"), "");
    both = entries(list("file"), "TvScene_Both");
    ASSERT_EQ(both.size(), 1u);
    EXPECT_EQ(both[0]["enabled"], false);

    // With one copy off and the other on, the verb still shows somewhere: it is listed on.
    RegDeleteKeyValueW(HKCU, uPath.c_str(), L"LegacyDisable");
    RegDeleteKeyValueW(HKCU, uPath.c_str(), L"ProgrammaticAccessOnly");
    EXPECT_EQ(entries(list("file"), "TvScene_Both")[0]["enabled"], true);

    EXPECT_EQ(setEnabled("file", "tvscene_both", true), "");
    EXPECT_EQ(tree(HKLM, mPath), mBefore);
    EXPECT_EQ(tree(HKCU, uPath), uBefore);

    EXPECT_EQ(update("file", "TvScene_Both", "muiVerb", "  新名称 "), "");
    EXPECT_EQ(value(HKCU, uPath, L"MUIVerb"), "新名称");
    EXPECT_EQ(value(HKLM, mPath, L"MUIVerb"), "新名称");
}

// Each setting writes its own value, trimmed or as given, and an empty text deletes it.
TEST_F(MenuScenes, SettingsAreWrittenToTheirValues) {
    TestClassKey verb("Directory\\shell\\tvscene_edit");
    verb.set("", "Position", "top");
    verb.set("", "Extended", "");
    const std::wstring path = verbPath("Directory", "tvscene_edit");
    struct Case {
        const char* setting;
        const char* value;
        const wchar_t* regName;
        std::optional<std::string> stored;  // nothing: the value is gone
    } cases[] = {
        {"icon", "  C:\\a b.ico,2  ", L"Icon", "C:\\a b.ico,2"},
        {"muiVerb", " 编辑名 ", L"MUIVerb", "编辑名"},
        {"muiVerb", "   ", L"MUIVerb", std::nullopt},
        {"extended", " 1 ", L"Extended", " 1 "},
        {"extended", "", L"Extended", std::nullopt},
        {"hasLUAshield", "1", L"HasLUAShield", "1"},
        {"neverDefault", "1", L"NeverDefault", "1"},
        {"noWorkingDirectory", "1", L"NoWorkingDirectory", "1"},
        {"position", "bottom", L"Position", "bottom"},
        {"position", "default", L"Position", std::nullopt},
        {"position", "", L"Position", std::nullopt},
        {"position", "top", L"Position", "top"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(update("directory", "tvscene_edit", c.setting, c.value), "") << c.setting << "=" << c.value;
        EXPECT_EQ(value(HKLM, path, c.regName), c.stored) << c.setting << "=" << c.value;
    }

    // Refusals leave the key alone.
    const RegTreeCopy before = tree(HKLM, path);
    EXPECT_EQ(update("directory", "tvscene_edit", "position", "left"), "无效位置: left（应为 top/bottom/default）");
    EXPECT_EQ(update("directory", "tvscene_edit", "Icon", "x.ico"), "未知设置项: Icon");
    EXPECT_EQ(update("directory", "shellex:Directory:X", "icon", "x.ico"), "COM 处理器条目不支持单项属性编辑");
    EXPECT_EQ(tree(HKLM, path), before);

    // The command goes into a "command" sub-key made when missing; empty deletes only the value.
    EXPECT_EQ(update("directory", "tvscene_edit", "command", " app.exe \"%1\""), "");
    EXPECT_EQ(value(HKLM, path + L"\\command", nullptr), " app.exe \"%1\"");
    auto listed = entries(list("directory"), "tvscene_edit");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["command"], " app.exe \"%1\"");
    EXPECT_EQ(listed[0]["position"], "top");
    EXPECT_EQ(update("directory", "tvscene_edit", "command", ""), "");
    EXPECT_TRUE(regKeyExists(HKLM, path + L"\\command"));
    EXPECT_FALSE(value(HKLM, path + L"\\command", nullptr).has_value());
}

// ---- extension handlers ------------------------------------------------------------------------

// One handler registered under "*" and "AllFilesystemObjects" for the machine and once more for
// the user (another key name, the CLSID in lower case, an expandable string): one entry, named and
// filled by the probe child, switched off in every registration and back on exactly.
TEST_F(MenuScenes, HandlerIsListedOnceAndSwitchedEverywhere) {
    CtxExtRegistration reg({.classes = {"*", "AllFilesystemObjects"}, .handlerKey = "TarvokSceneExt"});
    reg.set(ctxext::kValLabel, "场景扩展项");
    std::string lower = reg.clsid();
    CharLowerBuffA(lower.data(), DWORD(lower.size()));
    const std::wstring userPath = handlerPath("AllFilesystemObjects", "TarvokSceneExtUser");
    writeTyped(HKCU, userPath, nullptr, REG_EXPAND_SZ, lower);
    TestClassKey userCleanup("AllFilesystemObjects\\shellex\\ContextMenuHandlers\\TarvokSceneExtUser", HKCU);

    const std::vector<std::pair<HKEY, std::wstring>> keys = {
        {HKLM, handlerPath("*", "TarvokSceneExt")},
        {HKLM, handlerPath("AllFilesystemObjects", "TarvokSceneExt")},
        {HKCU, userPath},
    };
    std::vector<RegTreeCopy> before;
    for (const auto& [root, path] : keys) before.push_back(tree(root, path));

    auto find = [&](const Json& items) {
        std::vector<Json> out;
        for (const auto& i : items)
            if (i.value("clsid", "") == reg.clsid() || i.value("clsid", "") == lower) out.push_back(i);
        return out;
    };
    auto listed = find(list("file"));
    ASSERT_EQ(listed.size(), 1u);
    const Json& e = listed[0];
    EXPECT_EQ(e["keyName"], "shellex:*:TarvokSceneExt");
    EXPECT_EQ(e["label"], "场景扩展项");
    EXPECT_EQ(e["clsid"], reg.clsid());
    EXPECT_EQ(e["enabled"], true);
    EXPECT_EQ(e["place"], "both");
    EXPECT_TRUE(showsFixtureBitmap(e["icon"]));  // the probed item's own bitmap
    ASSERT_TRUE(e.contains("children"));
    ASSERT_EQ(e["children"].size(), 2u);
    EXPECT_EQ(e["children"][0]["label"], ctxext::kChild1Label);
    EXPECT_EQ(e["children"][1]["label"], ctxext::kChild2Label);
    const uint32_t cmdId = e["children"][1]["cmdId"];
    EXPECT_EQ(e["children"][1]["keyName"], "comcmd:" + std::to_string(cmdId));
    EXPECT_EQ(e["children"][1]["enabled"], true);

    EXPECT_EQ(setEnabled("file", "shellex:*:TarvokSceneExt", false), "");
    for (size_t i = 0; i < keys.size(); ++i) {
        const auto& [root, path] = keys[i];
        UniqueHKey k = regOpen(root, path);
        auto def = regCopyValue(k.get(), nullptr);
        ASSERT_TRUE(def.has_value()) << i;  // an empty string, not deleted
        EXPECT_EQ(regStringOr(k.get(), nullptr), "") << i;
        auto kept = regCopyValue(k.get(), L"TarvokDisabledCLSID");
        ASSERT_TRUE(kept.has_value()) << i;
        EXPECT_EQ(kept->data, before[i].values[0].data) << i;
        EXPECT_EQ(kept->type, before[i].values[0].type) << i;
    }
    // Still one entry; a handler that is off gives the probe no items, so its registered name shows.
    listed = find(list("file"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["keyName"], "shellex:*:TarvokSceneExt");
    EXPECT_EQ(listed[0]["enabled"], false);
    EXPECT_EQ(listed[0]["label"], "Tarvok 夹具扩展");
    EXPECT_FALSE(listed[0].contains("children"));

    std::vector<RegTreeCopy> off;
    for (const auto& [root, path] : keys) off.push_back(tree(root, path));
    EXPECT_EQ(setEnabled("file", "shellex:*:TarvokSceneExt", false), "");  // off already: nothing written
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(tree(keys[i].first, keys[i].second), off[i]) << i;

    // Any of its registrations switches the whole handler back on.
    EXPECT_EQ(setEnabled("file", "shellex:AllFilesystemObjects:TarvokSceneExtUser", true), "");
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(tree(keys[i].first, keys[i].second), before[i]) << i;
    EXPECT_EQ(find(list("file"))[0]["enabled"], true);
}

// Handlers that are left out or cannot be switched, and key names that are not handler names.
TEST_F(MenuScenes, HandlerCasesThatAreRefusedOrLeftOut) {
    CtxExtRegistration byGuid({.classes = {"*"}, .clsidAsKeyName = true});
    CtxExtRegistration blanked({.classes = {"Directory"}, .handlerKey = "TarvokSceneBlank"});
    writeTyped(HKLM, handlerPath("Directory", "TarvokSceneBlank"), nullptr, REG_SZ, "");
    CtxExtRegistration named({.classes = {"Folder"}, .handlerKey = "TarvokSceneNamed"});
    CtxExtRegistration alsoByGuid({.classes = {"AllFilesystemObjects"}, .clsidAsKeyName = true, .clsid = named.clsid()});

    for (const auto& i : list("file")) EXPECT_NE(i.value("clsid", ""), byGuid.clsid()) << i.dump();
    for (const auto& i : list("directory")) EXPECT_NE(i.value("keyName", ""), "shellex:Directory:TarvokSceneBlank");

    const RegTreeCopy namedBefore = tree(HKLM, handlerPath("Folder", "TarvokSceneNamed"));
    struct Case {
        const char* scene;
        const char* key;
        bool on;
        const char* error;
    } cases[] = {
        {"directory", "shellex:Directory:TarvokSceneBlank", true, "未找到原始 CLSID，无法启用（可能已被其他工具禁用）"},
        {"directory", "shellex:Directory:TarvokSceneBlank", false, "该处理器没有 CLSID，无法安全禁用"},
        {"folder", "shellex:Folder:TarvokSceneNamed", false, "该处理器另有以 CLSID 命名的注册项，无法安全禁用"},
        {"folder", "shellex:Folder:NoSuchHandler", false, "未找到处理器 Folder\\shellex\\NoSuchHandler（或权限不足）"},
        {"file", "shellex:Folder:TarvokSceneNamed", false, "未找到处理器 Folder\\shellex\\TarvokSceneNamed（或权限不足）"},
        {"global", "shellex:Folder:TarvokSceneNamed", false, "未知场景: global"},
        {"folder", "shellex:", false, "COM 处理器键名格式错误: shellex:"},
        {"folder", "shellex:Folder", false, "COM 处理器键名格式错误: shellex:Folder"},
        {"folder", "shellex::TarvokSceneNamed", false, "COM 处理器键名格式错误: shellex::TarvokSceneNamed"},
        {"folder", " shellex:Folder: ", true, "COM 处理器键名格式错误: shellex:Folder:"},
    };
    for (const auto& c : cases) EXPECT_EQ(setEnabled(c.scene, c.key, c.on), c.error) << c.key;
    EXPECT_EQ(tree(HKLM, handlerPath("Folder", "TarvokSceneNamed")), namedBefore);
}

// Without an answer from the probe child the handlers are still listed, named by their registered
// name or their key, with the generic icon and no submenu entries, and the failure is logged once
// per scene.
TEST_F(MenuScenes, HandlersAreListedWhenTheProbeFails) {
    CtxExtRegistration reg({.displayName = "", .classes = {"Directory\\Background"}, .handlerKey = "TarvokSceneNoProbe"});
    CtxExtRegistration named({.classes = {"Directory"}, .handlerKey = "TarvokSceneNoProbeNamed"});
    bindMenuSceneMethods(table,
                         std::make_shared<ExtensionItemCache>(std::make_shared<IsolatedComProbe>("C:\\tarvok-no-such-program.exe")));
    const std::string line = "[scene:directory]";
    const size_t logged = count(commandLog(), line);
    for (int round = 0; round < 2; ++round) {
        auto e = entries(list("directory"), "shellex:Directory\\Background:TarvokSceneNoProbe");
        ASSERT_EQ(e.size(), 1u) << round;
        EXPECT_EQ(e[0]["label"], "TarvokSceneNoProbe");
        EXPECT_FALSE(e[0]["icon"].get<std::string>().empty());
        EXPECT_FALSE(e[0].contains("children"));
        auto n = entries(list("directory"), "shellex:Directory:TarvokSceneNoProbeNamed");
        ASSERT_EQ(n.size(), 1u) << round;
        EXPECT_EQ(n[0]["label"], "Tarvok 夹具扩展");
    }
    EXPECT_EQ(count(commandLog(), line), logged + 1);
}

}  // namespace
