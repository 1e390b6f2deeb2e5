// Registry verbs of context menus: label forms, the class key of a path, the class chain of a
// file, a folder and a folder's empty area, hidden, extended, elevated and sub-verbs, indirect
// labels from the fixture module's strings (read as data only), both registry roots, the cache.
#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/text.h"
#include "menus/menu_labels.h"
#include "menus/shellmenu_registry_windows.h"
#include "tests/menus/menu_test_class.h"
#include "tests/shell/icon_test_support.h"
#include "tests/support/test_support.h"

namespace tarvok {
namespace {

using test::TestClassKey;

// Returns the first item whose label equals `label` exactly, letter case and "&" included, or null
// when there is none. The pointer leads into `items`, so for a temporary list it is good only
// within the same expression.
const SysMenuItem* findLabel(const std::vector<SysMenuItem>& items, const std::string& label) {
    for (const auto& i : items)
        if (i.label == label) return &i;
    return nullptr;
}

std::vector<std::string> labelsOf(const std::vector<SysMenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.label);
    return out;
}

// Gives -1 for a missing label, which is smaller than every real position. An order check with
// EXPECT_LT therefore means something only after the left label is known to be present, as the
// tests below check first.
ptrdiff_t indexOf(const std::vector<SysMenuItem>& items, const std::string& label) {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].label == label) return ptrdiff_t(i);
    return -1;
}

const std::string kLabel200 = test::MenuTestClass::kLabel200;

// The stripped form drops a single "&" and turns "&&" into a literal one, reading from the left:
// in "A&&&B" the first two give "&" and the third only marks B, so "A&B" remains. Brackets, quotes
// and letter case stay.
TEST(MenuLabels, DisplayAndComparisonForms) {
    struct Case {
        const char* in;
        const char* stripped;
        // The comparison form is lower case without blanks, "&" or bracketed groups, so "打开(&O)"
        // becomes "打开". A nested group goes as a whole ("x (a (b) c) y" gives "xy"), an unclosed
        // bracket takes the rest of the text with it, and a lone closing bracket removes just
        // itself. Of the quotes tried here, U+2018 and U+2019 are kept.
        const char* normalized;
    } cases[] = {
        {"打开(&O)", "打开(O)", "打开"},
        {"&Open", "Open", "open"},
        {"Save && Close", "Save & Close", "saveclose"},
        {"A&&&B", "A&B", "ab"},
        {"属性（&R）", "属性（R）", "属性"},
        {"x (a (b) c) y", "x (a (b) c) y", "xy"},
        {"close) then", "close) then", "closethen"},
        {"unclosed (rest", "unclosed (rest", "unclosed"},
        {"\"Quoted\" 'Name'\t\u3000\u201cX\u201d\u00abY\u00bb\u201eZ\u201b", "\"Quoted\" 'Name'\t\u3000\u201cX\u201d\u00abY\u00bb\u201eZ\u201b",
         "quotednamexyz"},
        {"\u2018Kept\u2019", "\u2018Kept\u2019", "\u2018kept\u2019"},
        {"ÄÖ Übung", "ÄÖ Übung", "äöübung"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stripMenuAccel(c.in), c.stripped) << c.in;
        EXPECT_EQ(normalizeMenuLabel(c.in), c.normalized) << c.in;
    }
    EXPECT_EQ(explorerOwnItemLabels().size(), 47u);
    // The lookup takes a label already in comparison form, so the "(&A)" has to be removed by
    // normalizeMenuLabel first. The second label shares its first two characters with this one and
    // must still not match.
    EXPECT_TRUE(isExplorerOwnItemLabel(normalizeMenuLabel("复制文件地址(&A)")));
    EXPECT_FALSE(isExplorerOwnItemLabel(normalizeMenuLabel("复制到")));
}

// Duplicates are found by the comparison form: "Open &With Tool" and "open with tool (&W)" both
// become "openwithtool", so the earlier registry item stays. The same rule applies among the
// extension items, where "b" comes before "c". Six items go in and two come out.
TEST(MenuLabels, MergeKeepsRegistryItemsAndDropsEmptyLabels) {
    SysMenuItem reg{.label = "Open &With Tool", .command = "tool %1"};
    SysMenuItem empty{.label = ""};
    SysMenuItem dupExt{.label = "open with tool (&W)", .kind = kSysItemExtension, .clsid = "a"};
    SysMenuItem ext{.label = "扩展项", .kind = kSysItemExtension, .clsid = "b"};
    SysMenuItem dupExt2{.label = "扩展项", .kind = kSysItemExtension, .clsid = "c"};
    const auto merged = mergeSysItems({reg, empty}, {dupExt, empty, ext, dupExt2});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].command, "tool %1");
    EXPECT_EQ(merged[1].clsid, "b");
}

TEST(MenuLabels, PageRecordsOmitEmptyFields) {
    SysMenuItem sub{.label = "子&项", .kind = kSysItemExtension, .cmdId = 7};
    SysMenuItem parent{.label = "&Parent", .kind = kSysItemExtension, .children = {sub}, .icon = "ICON"};
    SysMenuItem plain{.label = "Plain", .command = "x"};
    const auto j = toJson(sysMenuOf(42, {parent, plain}));
    EXPECT_EQ(j["id"], 42);
    // The labels, icons and sub-items are parallel arrays matched by index, so an item without an
    // icon still needs its "" entry. The accelerator marks are stripped here as well as in the
    // children.
    EXPECT_EQ(j["items"], nlohmann::json({"Parent", "Plain"}));
    EXPECT_EQ(j["icons"], nlohmann::json({"ICON", ""}));
    // An item without children keeps its place with an empty label; leaving it out would shift the
    // sub-items of every later item.
    EXPECT_EQ(j["subItems"][1], nlohmann::json({{"label", ""}}));
    EXPECT_EQ(j["subItems"][0]["label"], "Parent");
    EXPECT_EQ(j["subItems"][0]["children"][0], nlohmann::json({{"label", "子项"}, {"cmdId", 7}}));
}

// The menu tests' class (every kind of verb), with a fresh verb cache and a scratch folder.
class RegistryVerbs : public ::testing::Test {
protected:
    static constexpr const char* kProg = test::MenuTestClass::kProgId;

    // GoogleTest builds a new fixture object for each test, so no test sees verbs cached by
    // another, and the registry keys are written anew each time.
    MenuVerbCache verbs_;
    test::MenuTestClass cls_;
    // Refers to the ProgID key inside cls_, so it is declared after it; tests use it to add verbs
    // to the class while they run.
    TestClassKey& prog_ = cls_.prog_;
    test::ScratchDir dir_{"menu"};
};

TEST_F(RegistryVerbs, ClassKeyOfAPath) {
    // Each extension is registered under both roots with different values, so the returned ProgID
    // tells which root was read.
    TestClassKey userExt(".tarvokmenu2", HKEY_CURRENT_USER);
    TestClassKey machineExt(".tarvokmenu2");
    userExt.set("", "", "UserProg");
    machineExt.set("", "", "MachineProg");
    TestClassKey emptyUser(".tarvokmenu3", HKEY_CURRENT_USER);
    TestClassKey machine3(".tarvokmenu3");
    emptyUser.set("", "", "");
    machine3.set("", "", "MachineThree");
    // The folder must exist on disk before the lookup: its name ends in the registered extension,
    // and if it were missing the path would count as a file and give the test ProgID.
    createDirs(dir_.file("sub.tarvokmenu"));
    struct Case {
        std::string path;
        std::string key;
    } cases[] = {
        {dir_.path(), "Directory"},
        {dir_.file("sub.tarvokmenu"), "Directory"},           // an existing folder, whatever its name
        {dir_.file("missing.TarvokMenu"), kProg},             // a path that does not exist is a file; case free
        {dir_.file("a.tarvokmenu2"), "UserProg"},             // the current user's ProgID first
        {dir_.file("a.tarvokmenu3"), "MachineThree"},         // an empty value counts as none
        {dir_.file("a.tarvoknoprog"), ""},                    // an extension without ProgID
        {dir_.file("noextension"), ""},
        {dir_.file("dotted.dir\\noextension"), ""},           // the dot sits in a folder name
    };
    for (const auto& c : cases) EXPECT_EQ(menuClassKey(c.path), c.key) << c.path;
}

TEST_F(RegistryVerbs, VerbsOfAFileType) {
    // The document is not created; a path that does not exist is treated as a file, and its
    // extension alone leads to the class.
    const auto items = enumSysMenuRegOnly(dir_.file("doc.tarvokmenu"));
    // The system's own text for "open" depends on the machine, so it is asked for here; when there
    // is none, the verb's key name is the expected label.
    const std::string builtinOpen = resolveBuiltinLabel("open");
    const std::string openLabel = builtinOpen.empty() ? "open" : builtinOpen;
    struct Expect {
        std::string label;
        bool present;
        // Rows with `present` false hold placeholder values here and in `elevate`, because the
        // loop skips both checks for them. Sub-verbs are expected as "parent > child", and the
        // parent itself is not an entry.
        int kind;
        bool elevate;
    } expects[] = {
        {openLabel, true, kSysItemRegistryVerb, false},
        {kLabel200, true, kSysItemRegistryVerb, false},      // "@module,-id" from the fixture module
        {"@%TARVOK_MENU_FIXDIR%\\iconres.dll,-200", true, kSysItemRegistryVerb, false},  // never expanded
        {"隐藏的动词", false, 0, false},                      // LegacyDisable as a string
        {"数字禁用值", true, kSysItemRegistryVerb, false},     // LegacyDisable as a number counts as absent
        {"仅程序调用", false, 0, false},
        {"扩展动词", true, kSysItemRegistryVerb, false},       // "Extended" verbs are listed
        {"以管理员身份运行测试", true, kSysItemRegistryVerb, true},
        {"盾牌动词", true, kSysItemRegistryVerb, true},
        {"级联 > one", true, kSysItemRegistryVerb, false},
        {"级联 > 第二项", true, kSysItemRegistryVerb, false},
        {"级联 > RunAs", true, kSysItemRegistryVerb, false},  // sub-verbs are never elevated
        {"级联 > 无命令", false, 0, false},
        {"级联", false, 0, false},
        {"命令处理器", true, kSysItemCommandHandler, false},
        {"什么都没有", false, 0, false},
        {"Same Label(&S)", true, kSysItemRegistryVerb, false},  // the current user's copy wins
        {"same label", false, 0, false},
        {"星号动词", true, kSysItemRegistryVerb, false},
        {"文件夹动词", false, 0, false},
        {"目录动词", false, 0, false},
    };
    for (const auto& e : expects) {
        const SysMenuItem* item = findLabel(items, e.label);
        // A fatal check, because the lines after the loop dereference findLabel results without
        // testing them for null.
        ASSERT_EQ(item != nullptr, e.present) << e.label;
        if (!item) continue;
        EXPECT_EQ(item->kind, e.kind) << e.label;
        EXPECT_EQ(item->elevate, e.elevate) << e.label;
    }
    // Both copies share the comparison form "samelabel", so one entry remains; its command shows
    // that it came from the current user's root.
    EXPECT_EQ(findLabel(items, "Same Label(&S)")->command, "user");
    EXPECT_EQ(findLabel(items, "级联 > 第二项")->command, "\"" + test::fixtureExe() + "\" \"%1\" two");
    EXPECT_TRUE(findLabel(items, "命令处理器")->command.empty());
    // The command's program gives the icon.
    const auto icon = test::decodeIconText(findLabel(items, kLabel200)->icon);
    ASSERT_TRUE(icon);
    EXPECT_TRUE(test::showsFixtureIcon(*icon, test::kExeIcon));
    // The class's own verbs come before those of "*".
    EXPECT_LT(indexOf(items, kLabel200), indexOf(items, "星号动词"));
}

TEST_F(RegistryVerbs, ClassChains) {
    // Needed before the table below, whose initialisers already read the menus: without the
    // folder, its path would be listed as a file and show the "*" verb.
    createDirs(dir_.file("folder"));
    // A folder itself takes the verbs of "Folder" but not those of "Directory", although its class
    // key is "Directory". The empty area of a folder takes "Directory" together with
    // "Directory\Background".
    struct Case {
        std::vector<SysMenuItem> items;
        std::vector<std::string> present, absent;
    } cases[] = {
        {enumSysMenuRegOnly(dir_.file("x.tarvoknoprog")), {"星号动词"}, {kLabel200, "文件夹动词", "目录动词"}},
        {enumSysMenuRegOnly(dir_.file("noextension")), {"星号动词"}, {kLabel200, "文件夹动词"}},
        {enumSysMenuRegOnly(dir_.file("folder")), {"文件夹动词"}, {"目录动词", "背景动词", "星号动词", kLabel200}},
        {verbs_.forKey(kBackgroundClassKey), {"目录动词", "背景动词"}, {"文件夹动词", "星号动词"}},
    };
    for (const auto& c : cases) {
        const auto labels = labelsOf(c.items);
        for (const auto& p : c.present) EXPECT_NE(std::find(labels.begin(), labels.end(), p), labels.end()) << p;
        for (const auto& a : c.absent) EXPECT_EQ(std::find(labels.begin(), labels.end(), a), labels.end()) << a;
    }
    const auto background = verbs_.forKey(kBackgroundClassKey);
    EXPECT_LT(indexOf(background, "目录动词"), indexOf(background, "背景动词"));
}

TEST_F(RegistryVerbs, CacheHoldsUntilCleared) {
    const std::string key = kProg;
    // This first call fills the cache, so it has to come before the new verb is written.
    const auto before = verbs_.forKey(key);
    prog_.set("shell\\late", "", "后来的动词");
    prog_.set("shell\\late\\command", "", "late");
    EXPECT_EQ(labelsOf(verbs_.forKey(key)), labelsOf(before));
    // The uncached read proves that the verb really is in the registry, so the unchanged list
    // above comes from the cache and not from a failed write.
    EXPECT_TRUE(findLabel(enumSysMenuRegOnly(dir_.file("a.tarvokmenu")), "后来的动词"));
    verbs_.clear();
    EXPECT_TRUE(findLabel(verbs_.forKey(key), "后来的动词"));
}

TEST_F(RegistryVerbs, ExtensionItemsJoinFileAndFolderMenus) {
    std::vector<std::vector<std::string>> asked;
    // Stands in for the extension handlers: it records the classes asked for and returns the same
    // two items each time. "星号 动词" differs from the registry verb of "*" only by a blank, so both
    // have one comparison form.
    const ExtensionItemSource extensions = [&](const std::vector<std::string>& classes, const std::string&) {
        asked.push_back(classes);
        return std::vector<SysMenuItem>{{.label = "星号 动词", .kind = kSysItemExtension, .clsid = "dup"},
                                        {.label = "扩展的项", .kind = kSysItemExtension, .clsid = "own"}};
    };
    createDirs(dir_.file("folder"));
    const auto file = fileMenuItems(verbs_, extensions, dir_.file("a.tarvokmenu"));
    const auto folder = fileMenuItems(verbs_, extensions, dir_.file("folder"));
    ASSERT_EQ(asked.size(), 2u);
    // The order runs from the file's own class to the general ones. A folder is asked about
    // without "*", in line with its registry verbs.
    EXPECT_EQ(asked[0], (std::vector<std::string>{kProg, "*", "AllFilesystemObjects"}));
    EXPECT_EQ(asked[1], (std::vector<std::string>{"Folder", "AllFilesystemObjects"}));
    EXPECT_EQ(findLabel(file, "星号动词")->kind, kSysItemRegistryVerb);  // the registry verb wins
    EXPECT_FALSE(findLabel(file, "星号 动词"));
    EXPECT_EQ(findLabel(folder, "扩展的项")->clsid, "own");
    EXPECT_EQ(file.back().label, "扩展的项");
}

// An indirect label's module is read as a data file by its full path: its code never runs, the
// working folder is never searched, and a bare name is found along PATH.
TEST(IndirectLabels, ModuleReadAsDataOnly) {
    test::ScratchDir scratch("label");
    const std::string mark = scratch.file("dllmain-ran");
    // Set before the first label is resolved, so that module code run by any of the loads below
    // would leave the mark file.
    SetEnvironmentVariableW(L"TARVOK_ICONRES_MARK", toWide(mark).c_str());
    const std::string fixtures = parentDir(test::fixtureDll());

    EXPECT_EQ(resolveMenuLabel("@" + test::fixtureDll() + ",-200"), kLabel200);
    EXPECT_EQ(resolveMenuLabel("@" + test::fixtureDll() + ", 200 "), kLabel200);  // the number as written first

    wchar_t oldCwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, oldCwd);
    // If this failed, the module would not be in the working folder and the two unchanged labels
    // below would prove nothing.
    ASSERT_TRUE(SetCurrentDirectoryW(toWide(fixtures).c_str()));
    EXPECT_EQ(resolveMenuLabel("@iconres.dll,-200"), "@iconres.dll,-200");
    EXPECT_EQ(resolveMenuLabel("@.\\iconres.dll,-200"), "@.\\iconres.dll,-200");
    // Restored before the PATH part, so that the bare name found there cannot be explained by the
    // working folder.
    SetCurrentDirectoryW(oldCwd);

    const std::string oldPath = envVar("PATH").value_or("");
    SetEnvironmentVariableW(L"PATH", toWide(oldPath + ";" + fixtures).c_str());
    EXPECT_EQ(resolveMenuLabel("@iconres.dll,-200"), kLabel200);
    // The environment belongs to the whole process, so PATH is put back for the tests that run
    // later.
    SetEnvironmentVariableW(L"PATH", toWide(oldPath).c_str());
    SetEnvironmentVariableW(L"TARVOK_ICONRES_MARK", nullptr);
    EXPECT_FALSE(pathExists(mark)) << "the module's code ran";

    // Texts that are not indirect strings, or name nothing loadable, come back unchanged.
    for (const std::string& text : std::vector<std::string>{"@", "@,", "@,5", "plain", "@" + test::fixtureDll() + ",0",
                                   "@" + test::fixtureDll() + ",-x", "@" + test::fixtureDll() + ",-999",
                                   std::string("@no-such-module.dll,-1")})
        EXPECT_EQ(resolveMenuLabel(text), text) << text;
}

}  // namespace
}  // namespace tarvok
