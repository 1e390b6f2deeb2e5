// Extension items chosen in a menu snapshot run in the probe child of the real program: the
// fixture extension's command writes its marker, a submenu item is found by its label path, and
// an item whose menu changed since it was shown is refused instead of running what now sits
// under its old command number.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>


#include "base/files.h"
#include "base/text.h"
#include "menus/comcache.h"
#include "menus/comprobe_isolated_windows.h"
#include "menus/menu_invoke.h"
#include "tests/fixtures/ctxext/ctxext_fixture.h"
#include "tests/fixtures/ctxext/ctxext_registration.h"
#include "tests/support/menu_fakes.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace tarvok::test;

namespace {

int64_t indexOf(const std::vector<SnapMenuItem>& items, const std::string& label) {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].label == label) return int64_t(i);
    return -1;
}

}  // namespace

TEST(MenuExtensionInvoke, MarkerSubmenuAndAChangedMenu) {
    ScratchDir dir("menuext");
    const std::string marker = dir.file("marker.txt");
    const std::string cls = uniqueName("TarvokSnapCls");
    CtxExtRegistration reg({.classes = {cls}});
    reg.set(ctxext::kValMarker, marker);
    const std::string file = dir.file("目标 文件.snapx");
    ASSERT_TRUE(writeFileAtomic(file, "x"));

    const auto items = programExtensionItems()->itemsFor({cls}, file);
    const int64_t top = indexOf(items, ctxext::kDefaultLabel);
    ASSERT_GE(top, 0);
    EXPECT_EQ(items[size_t(top)].kind, kSysItemExtension);
    MenuSnapshotTable table;
    const MenuInvokeRoutes routes = programMenuRoutes();

    // The top item: the child runs it, and it is done when the child ends.
    ASSERT_TRUE(invokeSnapshotItem(table, table.store({file, false, items}), top, routes));
    std::string written = readText(marker);
    EXPECT_NE(written.find("verb=ctxmark"), std::string::npos) << written;
    EXPECT_NE(written.find("path=" + file), std::string::npos) << written;
    ASSERT_TRUE(DeleteFileW(toWide(marker).c_str()));

    // A submenu item by its label path.
    auto st = invokeSnapshotItemByLabels(table, table.store({file, false, items}),
                                         {ctxext::kDefaultSubLabel, ctxext::kChild1Label}, routes);
    ASSERT_TRUE(st) << st.error().message();
    written = readText(marker);
    EXPECT_NE(written.find("verb=ctxchild1"), std::string::npos) << written;
    ASSERT_TRUE(DeleteFileW(toWide(marker).c_str()));

    // The handler's menu changes after it was shown: the label is gone, so nothing runs.
    const int64_t id = table.store({file, false, items});
    reg.set(ctxext::kValLabel, "改过的命令");
    st = invokeSnapshotItem(table, id, top, routes);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "系统菜单项已失效，请重试");
    EXPECT_FALSE(exists(marker));
}
