// Multi-item Properties: the selection rules of the page method (one form of a
// path per item, one item goes to the single-item dialog, the item limit, one
// folder only), its tries (repeated only when one failed), and the helper
// switch run as the real program with its arguments and its answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menus/propsmulti_windows.h"
#include "shell/props_windows.h"
#include "tests/fs/browse_fixture.h"
#include "tests/support/test_support.h"

using namespace tarvok;

TEST(PropsMulti, SelectionRulesDecideBeforeAnythingIsShown) {
    PropertiesDialogs dialogs;
    std::vector<std::vector<std::string>> tried;
    std::vector<std::string> single;
    auto refused = [](const std::string&) -> Status { return fail("refused"); };
    const PropsMultiRoutes routes{[&](const std::vector<std::string>& paths) -> Status {
                                      tried.push_back(paths);
                                      return {};
                                  },
                                  {[&](const std::string& p) -> Status {
                                       single.push_back(p);
                                       return {};
                                   },
                                   refused, refused, refused}};

    // Two forms of one path: one item, which goes to the single-item dialog.
    EXPECT_TRUE(ShowPropertiesMultiVia(dialogs, routes, {"C:\\d\\a.txt", " c:\\D\\A.TXT ", ""}));
    EXPECT_EQ(single, std::vector<std::string>{"C:\\d\\a.txt"});
    EXPECT_TRUE(tried.empty());

    std::vector<std::string> many;
    for (int i = 0; i < 201; ++i) many.push_back("C:\\d\\f" + std::to_string(i));
    struct Case {
        std::vector<std::string> paths;
        const char* message;
    };
    const Case refusedCases[] = {
        {{" ", ""}, "没有可显示属性的对象"},
        {many, "一次最多显示 200 个对象的属性（当前 201 个）"},
        {{"C:\\d\\a.txt", "C:\\e\\b.txt"}, "跨不同文件夹的选择不支持合并属性，请分别查看"},
    };
    for (const Case& c : refusedCases) {
        Status s = ShowPropertiesMultiVia(dialogs, routes, c.paths);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message(), c.message);
    }
    EXPECT_TRUE(tried.empty());

    // Letter case of the folder does not matter; the first form and the order stay.
    EXPECT_TRUE(ShowPropertiesMultiVia(dialogs, routes, {"C:\\D\\b.txt", "c:\\d\\a.txt", "C:\\D\\B.TXT"}));
    EXPECT_EQ(tried, (std::vector<std::vector<std::string>>{{"C:\\D\\b.txt", "c:\\d\\a.txt"}}));
}

TEST(PropsMulti, ATryIsRepeatedOnlyWhenItFailedAndTheLastErrorIsReturned) {
    PropertiesDialogs dialogs;
    struct Case {
        int failures;  // tries that fail before one succeeds
        int calls;
        bool ok;
    };
    const Case cases[] = {{0, 1, true}, {1, 2, true}, {2, 3, true}, {5, 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        int calls = 0;
        const PropsMultiRoutes routes{[&](const std::vector<std::string>&) -> Status {
            ++calls;
            if (calls <= c.failures) return fail("第" + std::to_string(calls) + "次");
            return {};
        }};
        Status s = ShowPropertiesMultiVia(dialogs, routes, {"C:\\d\\a.txt", "C:\\d\\b.txt"});
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(bool(s), c.ok);
        if (!s) {
            EXPECT_EQ(s.error().message(), "第3次");
        }
    }
}

TEST(PropsProbeSwitch, AnswersOnItsOwnOutputsWithItsExitCode) {
    test::ScratchDir dir("probe");
    test::makeFile(dir.file("a.txt"), "a");
    test::makeFile(dir.file("b.txt"), "b");
    test::ScratchDir other("probe2");
    test::makeFile(other.file("c.txt"), "c");

    auto cross = test::runTarvok({"--props-probe", dir.file("a.txt"), other.file("c.txt")});
    EXPECT_EQ(cross.exitCode, 1u);
    EXPECT_EQ(cross.err, "ERR: 跨不同文件夹的选择不支持合并属性，请分别查看\n");
    EXPECT_EQ(cross.out, "");

    // Wine shows no Properties sheet: the probe waits for it, then says so.
    auto run = test::runTarvok({"--props-probe", dir.file("a.txt"), dir.file("b.txt")}, 60000,
                               {"TARVOK_PROPS_AUTOCLOSE=0"});
    if (run.exitCode == 0) {
        EXPECT_EQ(run.out, "OK\n");
    } else {
        EXPECT_EQ(run.exitCode, 1u);
        EXPECT_TRUE(run.err.starts_with("ERR: ")) << run.err;
        EXPECT_EQ(run.out, "");
    }
}
