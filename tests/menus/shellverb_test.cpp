// Verbs of the real system menu of a file, carried out through the menu thread. (Wine's menu
// answers "open" with success without starting the class's program, so a start through it can't
// be shown here; what is shown is finding, counting and the failures.)
#include <gtest/gtest.h>

#include "app/wiring.h"
#include "base/files.h"
#include "base/paths.h"
#include "menus/shellmenu_windows.h"
#include "menus/shellverb_windows.h"
#include "shell/openpath_windows.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace tarvok::test;

TEST(ShellVerb, UnknownVerbsAndMissingItemsFailWithTheirReason) {
    ScratchDir scratch("shellverb");
    const std::string doc = scratch.file("verb & 1.txt");
    ASSERT_TRUE(writeFileAtomic(doc, "x"));

    // Through the route the program wires at start-up, which the opening chain uses.
    auto none = invokeShellVerbRoute(*programOwners().opening, doc, "tarvok-no-such-verb");
    ASSERT_FALSE(none);
    const std::string& m = none.error().message();
    EXPECT_EQ(m.rfind("系统菜单中未找到 \"tarvok-no-such-verb\" 项（共 ", 0), 0u) << m;
    EXPECT_NE(m.find(" 项）"), std::string::npos) << m;

    SystemContextMenus menus;
    auto missing = invokeShellVerb(menus, scratch.file("missing.txt"), "open");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message().find("系统菜单中未找到"), std::string::npos) << missing.error().message();
}
