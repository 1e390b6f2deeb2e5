// The extension-item cache and its warm-up, with real probe children of the real program and the
// fixture extension logging each menu query it answers (one line per child that reached it).
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <future>

#include "base/diag_windows.h"
#include "base/files.h"
#include "base/paths.h"
#include "menus/comcache.h"
#include "tests/fixtures/ctxext/ctxext_fixture.h"
#include "tests/fixtures/ctxext/ctxext_registration.h"
#include "tests/menus/com_log_support.h"
#include "tests/support/menu_fakes.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace tarvok::test;

namespace {

class ComCache : public ::testing::Test {
protected:
    std::string touch(const std::string& name) {
        const std::string p = dir.file(name);
        EXPECT_TRUE(writeFileAtomic(p, "x").has_value());
        return p;
    }
    size_t queries() const { return count(readText(log), "query pid="); }

    ScratchDir dir{"ccache"};
    std::string log = dir.file("queries.log");
    std::shared_ptr<ExtensionItemCache> items = programExtensionItems();
};

Entry fileEntry(const std::string& path) {
    Entry e;
    e.path = path;
    e.name = baseName(path);
    return e;
}

}  // namespace

// A second file of the same type is served from the cache, without a child, and its labels name
// the new file where they named the probed one.
TEST_F(ComCache, SameTypeIsServedFromTheCacheWithLabelsRenamed) {
    CtxExtRegistration reg({.classes = {"TarvokCacheCls"}});
    reg.set(ctxext::kValLabel, "处理 {name}（{stem}）");
    reg.set(ctxext::kValQueryLog, log);
    const std::vector<std::string> classes = {"TarvokCacheCls"};

    auto first = items->itemsFor(classes, touch("甲方.ctxa"));
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0].label, "处理 甲方.ctxa（甲方）");
    EXPECT_EQ(first[0].clsid, reg.clsid());
    EXPECT_EQ(first[0].kind, kSysItemExtension);
    EXPECT_EQ(queries(), 1u);

    auto second = items->itemsFor(classes, touch("乙方.ctxa"));
    ASSERT_EQ(second.size(), first.size());
    EXPECT_EQ(second[0].label, "处理 乙方.ctxa（乙方）");
    EXPECT_EQ(second[0].cmdId, first[0].cmdId);
    EXPECT_EQ(queries(), 1u);  // no second child

    // The extension's letter case does not matter for the key; the rename follows the spelling.
    auto upper = items->itemsFor(classes, dir.file("戊.CTXA"));
    ASSERT_FALSE(upper.empty());
    EXPECT_EQ(upper[0].label, "处理 戊.ctxa（戊）");
    EXPECT_EQ(queries(), 1u);

    // Another class list is another entry; a reset probes again.
    items->itemsFor({"TarvokCacheCls", "*"}, dir.file("丙.ctxa"));
    EXPECT_EQ(queries(), 2u);
    items->clear();
    items->itemsFor(classes, dir.file("丁.ctxa"));
    EXPECT_EQ(queries(), 3u);
}

// A failing probe is logged once for its key and cached empty: the next file of that type neither
// probes nor logs; after a reset it probes again and still does not log again.
TEST_F(ComCache, FailedProbeIsLoggedOnceAndCachedEmpty) {
    const std::string cls = uniqueName("TarvokCacheCrash");  // the command log outlives test runs
    CtxExtRegistration reg({.classes = {cls}});
    reg.set(ctxext::kValCrashIn, "query");
    reg.set(ctxext::kValCrashKind, "raise");
    reg.set(ctxext::kValQueryLog, log);
    const std::vector<std::string> classes = {cls};
    const std::string line = "COM 处理器枚举已跳过（主进程安全）[" + cls + "|.ctxc]: ";

    EXPECT_TRUE(items->itemsFor(classes, dir.file("a.ctxc")).empty());
    EXPECT_TRUE(items->itemsFor(classes, dir.file("b.ctxc")).empty());
    EXPECT_EQ(queries(), 1u);
    EXPECT_EQ(count(commandLog(), line + "COM 枚举子进程异常退出"), 1u);
    items->clear();
    EXPECT_TRUE(items->itemsFor(classes, dir.file("c.ctxc")).empty());
    EXPECT_EQ(queries(), 2u);
    EXPECT_EQ(count(commandLog(), line), 1u);
}

TEST(ComCacheKey, ExtensionOrFileName) {
    const std::vector<std::string> cls = {"txtfile", "*"};
    const std::string nul(1, '\0');
    EXPECT_EQ(comCacheKey(cls, "C:\\d\\Report.TXT"), "txtfile,*|.txt");
    EXPECT_EQ(comCacheKey(cls, "C:\\d\\README"), "txtfile,*|" + nul + "readme");
    EXPECT_NE(comCacheKey(cls, "C:\\d\\README"), comCacheKey(cls, "C:\\d\\LICENSE"));
    EXPECT_EQ(comCacheKey(cls, "C:\\x.y\\Makefile"), "txtfile,*|" + nul + "makefile");  // a dot of a folder
    EXPECT_EQ(comCacheKey({"Folder"}, "C:\\d\\.env"), "Folder|.env");
}

TEST(ComCacheRewrite, StemsAndNamesAreRewrittenAsWholeNames) {
    struct Case {
        std::string label, oldName, newName, want;
    } cases[] = {
        {"用 a 扫描 a.txt (Avast)", "a.txt", "b.txt", "用 b 扫描 b.txt (Avast)"},  // not inside "Avast"
        {"压缩到 报告.zip", "报告.docx", "总结.docx", "压缩到 总结.zip"},
        {"Open Report.txt", "report.txt", "x.txt", "Open Report.txt"},                // letter case counts
        {"编辑 .env 与 env", ".env", ".cfg", "编辑 .cfg 与 env"},                    // empty stem: name only
        {"同名", "a.txt", "a.txt", "同名"},
        {"不变 a", "", "b", "不变 a"},
    };
    for (const auto& c : cases) {
        SysMenuItem parent;
        parent.label = c.label;
        SysMenuItem child;
        child.label = c.label;
        child.cmdId = 5;
        child.clsid = "{C}";
        parent.children.push_back(child);
        auto out = rewriteMenuBasenames({parent}, c.oldName, c.newName);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].label, c.want) << c.label;
        ASSERT_EQ(out[0].children.size(), 1u);
        EXPECT_EQ(out[0].children[0].label, c.want);
        EXPECT_EQ(out[0].children[0].cmdId, 5u);
        EXPECT_EQ(out[0].children[0].clsid, "{C}");
    }
}

// Top-level items stay when they are flat or have an icon; children stay with a label.
TEST(ComCacheConvert, TopLevelItemsNeedAnIconOrTheFullMenu) {
    ComProbeItem bare{"无图标", "{A}", 3, "", false, {{"子项", "{A}", 4, "", false, {}}}};
    ComProbeItem withIcon{"有图标", "{A}", 5, "aWNv", false, {{"", "{A}", 6, "", false, {}}, {"子", "{A}", 7, "", false, {}}}};
    ComProbeItem flat{"全菜单", "", 9, "", true, {}};
    ComProbeItem unnamed{"", "{A}", 10, "aWNv", true, {}};
    auto out = comProbeItemsToMenu({bare, withIcon, flat, unnamed});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].label, "有图标");
    ASSERT_EQ(out[0].children.size(), 1u);
    EXPECT_EQ(out[0].children[0].label, "子");
    EXPECT_EQ(out[1].label, "全菜单");
    EXPECT_TRUE(out[1].flat);
}

// The warm-up: its waits come from the injected clock (1.2 s, then 0.4 s between probes), at
// most six new file types are probed per listing in listing order, and the next listing warms the
// rest; a drag before it starts or while it runs stops it.
TEST_F(ComCache, WarmUpIsPacedAndBounded) {
    CtxExtRegistration reg({.classes = {"TarvokWarmCls"}});
    reg.set(ctxext::kValQueryLog, log);
    std::vector<int64_t> waits;
    bool drag = false;
    ComMenuWarmUp warmUp(items, {[&](std::chrono::milliseconds d) { waits.push_back(d.count()); }, [&] { return drag; },
                                 [](const std::string&) { return std::string("TarvokWarmCls"); }});

    std::vector<Entry> listing;
    Entry sub;
    sub.name = "子目录.e0";
    sub.isDir = true;
    listing.push_back(sub);
    for (const char* n : {"1.e1", "2.E1", "3.e2", "NOEXT", "4.e3", "5.e4", "6.e5", "7.e6", "8.e7", "9.e8"})
        listing.push_back(fileEntry(touch(n)));

    warmUp.warm(listing);
    EXPECT_EQ(queries(), 6u);
    EXPECT_EQ(waits, (std::vector<int64_t>{1200, 400, 400, 400, 400, 400}));

    waits.clear();
    warmUp.warm(listing);
    EXPECT_EQ(queries(), 8u);
    EXPECT_EQ(waits, (std::vector<int64_t>{1200, 400}));

    waits.clear();
    warmUp.warm(listing);  // everything is cached: nothing probed
    EXPECT_EQ(queries(), 8u);

    items->clear();
    drag = true;
    waits.clear();
    warmUp.warm(listing);
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(queries(), 8u);

    // A drag that starts after the first probe stops the warm-up before the second.
    drag = false;
    ComMenuWarmUp stopping(items, {[&](std::chrono::milliseconds d) {
                                       waits.push_back(d.count());
                                       if (waits.size() == 2) drag = true;
                                   },
                                   [&] { return drag; }, [](const std::string&) { return std::string("TarvokWarmCls"); }});
    const size_t stopsBefore = count(commandLog(), "[ctx] 预热中止（拖放开始）已完成 1/6");
    stopping.warm(listing);
    EXPECT_EQ(queries(), 9u);
    EXPECT_EQ(count(commandLog(), "[ctx] 预热中止（拖放开始）已完成 1/6"), stopsBefore + 1);
}

// One warm-up at a time: a listing that arrives while one runs does not start a second.
TEST_F(ComCache, WarmUpIsSingleFlight) {
    std::promise<void> entered, release;
    auto releaseFuture = release.get_future().share();
    int firstWaits = 0;
    ComMenuWarmUp warmUp(items, {[&](std::chrono::milliseconds) {
                                     if (firstWaits++ == 0) {
                                         entered.set_value();
                                         releaseFuture.wait();
                                     }
                                 },
                                 [] { return false; }, [](const std::string&) { return std::string(); }});
    const std::vector<Entry> none;
    auto running = std::async(std::launch::async, [&] { warmUp.warm(none); });
    entered.get_future().wait();
    const size_t before = count(commandLog(), "[ctx] 预热跳过：已有预热在跑");
    warmUp.warm(none);  // returns at once
    EXPECT_EQ(count(commandLog(), "[ctx] 预热跳过：已有预热在跑"), before + 1);
    EXPECT_EQ(firstWaits, 1);
    release.set_value();
    running.get();
}
