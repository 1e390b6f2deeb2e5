// Extension enumeration and attribution, run in this process as the probe child runs them, with
// the fixture extension registered in the test prefix's registry.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include "base/seh_guard_windows.h"
#include "base/files.h"
#include "base/guarded_call.h"
#include "menus/comattrib_windows.h"
#include "base/diag_windows.h"
#include "base/paths.h"
#include "tests/fixtures/ctxext/ctxext_fixture.h"
#include "tests/fixtures/ctxext/ctxext_registration.h"
#include "tests/menus/com_log_support.h"
#include "tests/shell/icon_test_support.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace tarvok::test;

namespace {

class ComAttrib : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_TRUE(writeFileAtomic(file, "x").has_value());
    }
    ScratchDir dir{"attr"};
    std::string file = dir.file("报告 一.txt");
};


size_t logCount(const std::string& what) {
    const std::string text = commandLog();
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

std::vector<SysMenuItem> collect(const std::string& cls, const std::string& path) {
    std::vector<SysMenuItem> out;
    collectComHandlers(cls, [&](SysMenuItem i) { out.push_back(std::move(i)); }, path);
    return out;
}

bool showsFixtureBitmap(const std::string& icon) {
    auto img = decodeIconText(icon);
    if (!img) return false;
    FixtureIconColours c{};
    std::copy_n(ctxext::kBitmapTop, 3, c.top);
    std::copy_n(ctxext::kBitmapBottom, 3, c.bottom);
    return showsFixtureIcon(*img, c);
}

ComMenuItem menuItem(std::string label, std::string verb = "", std::string icon = "", std::vector<ComMenuItem> kids = {},
                     uint32_t id = 7) {
    ComMenuItem i;
    i.label = std::move(label);
    i.verb = std::move(verb);
    i.icon = std::move(icon);
    i.children = std::move(kids);
    i.cmdId = id;
    return i;
}

}  // namespace

// One handler's own menu: labels from the menu, the command's bitmap as the item icon, the
// submenu that the handler fills only on WM_INITMENUPOPUP read with its children, identifiers as
// filled from 1, verbs asked with the command offset (identifier minus 1), the handler recorded.
TEST_F(ComAttrib, HandlerMenuIsReadWithIconLazySubmenuAndOwner) {
    CtxExtRegistration reg({.classes = {"TarvokAttrOne"}});
    reg.set(ctxext::kValLabel, "处理 {name}");
    // The command log outlives test runs: lines are counted before and after.
    const std::string lazyLine = "[ctx] lazy submenu filled pos=1 items=2";
    const std::string comLine = "[com] class=TarvokAttrOne handler=TarvokCtxFixture items=2 path=报告 一.txt";
    const size_t lazyBefore = logCount(lazyLine), comBefore = logCount(comLine);

    auto raw = queryComHandlerMenuItems(reg.clsid(), file);
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[0].label, "处理 报告 一.txt");  // the handler was initialised with the selection
    EXPECT_EQ(raw[0].cmdId, 1u + ctxext::kOffMark);
    EXPECT_TRUE(showsFixtureBitmap(raw[0].icon));
    EXPECT_EQ(raw[0].verb, "");  // an item with an icon is not asked for its verb
    EXPECT_EQ(raw[1].label, ctxext::kDefaultSubLabel);
    ASSERT_EQ(raw[1].children.size(), 2u);
    EXPECT_EQ(raw[1].children[0].label, ctxext::kChild1Label);
    EXPECT_EQ(raw[1].children[1].cmdId, 1u + ctxext::kOffChild2);
    EXPECT_EQ(raw[1].children[1].verb, ctxext::kVerbChild2);
    EXPECT_EQ(logCount(lazyLine), lazyBefore + 1);

    auto items = collect("TarvokAttrOne", file);
    ASSERT_EQ(items.size(), 2u);
    for (const auto& i : items) {
        EXPECT_EQ(i.clsid, reg.clsid()) << i.label;
        EXPECT_EQ(i.kind, kSysItemExtension);
        EXPECT_FALSE(i.flat);
    }
    EXPECT_TRUE(showsFixtureBitmap(items[0].icon));
    EXPECT_FALSE(items[1].icon.empty());  // no bitmap of its own: the handler's icon
    ASSERT_EQ(items[1].children.size(), 2u);
    EXPECT_EQ(items[1].children[0].clsid, reg.clsid());
    EXPECT_EQ(logCount(comLine), comBefore + 1);
}

// A folder is handed over as its own item list (a background menu names the folder).
TEST_F(ComAttrib, FolderSelectionReachesTheHandler) {
    CtxExtRegistration reg({.classes = {"TarvokAttrDir"}});
    reg.set(ctxext::kValLabel, "目录 {name}");
    auto raw = queryComHandlerMenuItems(reg.clsid(), dir.path());
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(raw[0].label, "目录 " + baseName(dir.path()));
}

// The top menu and three levels of submenus are read; a fourth level is not.
TEST_F(ComAttrib, SubmenusBelowThreeLevelsAreNotRead) {
    CtxExtRegistration reg({.classes = {"TarvokAttrDeep"}});
    reg.setDword(ctxext::kValDeep, 5);
    auto raw = queryComHandlerMenuItems(reg.clsid(), file);
    ASSERT_EQ(raw.size(), 3u);
    const ComMenuItem* level = &raw[2];
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(level->label, "层" + std::to_string(k));
        ASSERT_EQ(level->children.size(), 2u) << k;
        EXPECT_EQ(level->children[0].label, "叶" + std::to_string(k));
        level = &level->children[1];
    }
    EXPECT_EQ(level->label, "层4");
    EXPECT_TRUE(level->children.empty());
}

// The per-class fallback hands out every handler of each class, in registry order, and the same
// handler again for a second class that registers it; unknown class ids and faulting handlers
// give nothing and stop nothing.
TEST_F(ComAttrib, FallbackCoversEveryClassAndSurvivesBadHandlers) {
    CtxExtRegistration shared({.classes = {"TarvokAttrA", "TarvokAttrB"}});
    CtxExtRegistration faulty({.classes = {"TarvokAttrA"}, .handlerKey = "ZFaulty"});
    faulty.set(ctxext::kValCrashIn, "query");  // an access violation inside the guarded call
    CtxExtRegistration byName({.classes = {"TarvokAttrB"}, .clsidAsKeyName = true});
    byName.set(ctxext::kValLabel, "按键名");

    auto a = collect("TarvokAttrA", file);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].clsid, shared.clsid());
    auto b = collect("TarvokAttrB", file);
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[0].clsid, shared.clsid());
    EXPECT_EQ(b[2].label, "按键名");  // the subkey name is the class id when the default is empty
    EXPECT_EQ(b[2].clsid, byName.clsid());
    EXPECT_TRUE(queryComHandlerMenuItems("{00000000-1111-2222-3333-444444444444}", file).empty());
    EXPECT_TRUE(queryComHandlerMenuItems("not a guid", file).empty());
}

// Candidate names: the registry's display name and the approved name, in comparison form, each
// followed by its form without noise words when that is long enough and not a generic verb.
TEST_F(ComAttrib, CandidateNamesOfAHandler) {
    struct Case {
        std::string display, approved;
        std::vector<std::string> names;
    } cases[] = {
        {"Foo Shell Extension", "", {"fooshellextension"}},  // "foo" is too short
        {"Share Menu", "", {"sharemenu"}},                    // "share" is a generic verb
        {"Zipper ContextMenu Handler", "压缩工具 右键菜单扩展",
         {"zippercontextmenuhandler", "zipper", "压缩工具右键菜单扩展", "压缩工具"}},
        {"@shell32.dll,-100", "Approved Only", {"approvedonly"}},  // indirect texts are no names
    };
    for (const auto& c : cases) {
        CtxExtRegistration reg({.displayName = c.display});
        if (!c.approved.empty()) reg.setApproved(c.approved);
        EXPECT_EQ(comHandlerMatchNames(reg.clsid()), c.names) << c.display;
    }
    EXPECT_TRUE(comHandlerMatchNames("").empty());
}

// Attribution of full-menu items to the handlers registered for the request's classes.
TEST_F(ComAttrib, FullMenuItemsAreAttributedByTheLongestName) {
    CtxExtRegistration shortName({.displayName = "abc", .classes = {"TarvokAttrFull"}, .handlerKey = "A1"});
    CtxExtRegistration longName({.displayName = "abcdef", .classes = {"TarvokAttrFull"}, .handlerKey = "A2"});
    CtxExtRegistration equalFirst({.displayName = "wxyz", .classes = {"TarvokAttrFull"}, .handlerKey = "A3"});
    CtxExtRegistration equalSecond({.displayName = "qrst", .classes = {"TarvokAttrFull"}, .handlerKey = "A4"});
    const std::string icon = "aWNvbg==";

    std::vector<ComMenuItem> menu = {
        menuItem("打开(&O)"),                               // the file browser's own item
        menuItem("Open"),
        menuItem("用 abcdef 处理"),                         // both names occur: the longer wins
        menuItem("qrst 与 wxyz"),                           // equal lengths: the earlier registration
        menuItem("打印", "print"),                          // a system verb nobody claims: dropped
        menuItem("打印图", "print", icon),                  // ... but kept with an icon of its own
        menuItem("未知", "abc.run"),                        // owner found through the verb
        menuItem("其它", "", "", {menuItem("abcdef 子项"), menuItem("孤儿子项")}),
        menuItem("上级 abc", "", "", {menuItem("无名子项"), menuItem("粘贴", "paste")}),
        menuItem(""),
    };
    auto out = attributeFlatMenuItems(menu, file, {"TarvokAttrFull"});
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0].label, "用 abcdef 处理");
    EXPECT_EQ(out[0].clsid, longName.clsid());
    EXPECT_EQ(out[1].clsid, equalFirst.clsid());
    EXPECT_EQ(out[2].label, "打印图");
    EXPECT_EQ(out[2].clsid, "");
    EXPECT_EQ(out[2].icon, icon);
    EXPECT_EQ(out[3].clsid, shortName.clsid());
    EXPECT_EQ(out[4].clsid, "");
    ASSERT_EQ(out[4].children.size(), 2u);
    EXPECT_EQ(out[4].children[0].clsid, longName.clsid());
    EXPECT_EQ(out[4].children[1].clsid, "");
    // A child without a match of its own inherits its parent's owner; a system verb child does not stay.
    ASSERT_EQ(out[5].children.size(), 1u);
    EXPECT_EQ(out[5].children[0].label, "无名子项");
    EXPECT_EQ(out[5].children[0].clsid, shortName.clsid());
    for (const auto& i : out) {
        EXPECT_TRUE(i.flat);
        EXPECT_EQ(i.kind, kSysItemExtension);
        if (!i.clsid.empty()) EXPECT_FALSE(i.icon.empty()) << i.label;  // the handler's icon
    }
}

// The superset of classes, trimmed and without repeats, in order.
TEST(ComAttribClasses, SupersetKeepsOrderAndDropsRepeats) {
    EXPECT_EQ(comAttrSupersetClasses({" txtfile ", "*", "", "Folder", "txtfile"}),
              (std::vector<std::string>{"*", "AllFilesystemObjects", "Folder", "Directory", "Directory\\Background",
                                        "txtfile"}));
}

// The system's full menu is read (this shell's own object holds only its own commands), and
// attribution drops every one of them: the shell's own labels and verbs are never extension items.
TEST_F(ComAttrib, SystemsOwnItemsOfTheFullMenuAreDropped) {
    for (const std::string& path : {file, dir.path()}) {
        auto flat = enumFlatComMenuItems(path);
        ASSERT_FALSE(flat.empty()) << path;
        EXPECT_TRUE(attributeFlatMenuItems(flat, path, {"TarvokAttrNone"}).empty()) << path;
    }
    EXPECT_TRUE(enumFlatComMenuItems(dir.file("缺失.txt")).empty());
}
