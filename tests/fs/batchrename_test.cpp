// Batch rename on real folders: swaps, cycles, letter case, the checks of the
// whole batch, and the rollback when a step in the middle fails.
#include <gtest/gtest.h>

#include "fs/batchrename.h"
#include "fs/undo.h"
#include "tests/fs/browse_fixture.h"
#include "tests/fs/fileops_fixture.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"

using namespace tarvok;

namespace {

// Three files a.txt, b.txt, c.txt holding their own names.
void makeABC(const test::ScratchDir& dir) {
    // Each file's content is its original name, so after a rename the content tells which file
    // ended up there.
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) test::makeFile(dir.file(n), n);
}

// Each target is the current name of another item, so no order of direct renames would work
// without first moving something aside.
std::vector<RenamePair> cycle(const test::ScratchDir& dir) {
    return {{dir.file("a.txt"), "b.txt"}, {dir.file("b.txt"), "c.txt"}, {dir.file("c.txt"), "a.txt"}};
}

}  // namespace

TEST(BatchRename, SwapsAndCyclesAndUndoesThem) {
    test::TestFileSystem fs;
    test::ScratchDir dir("cycle");
    makeABC(dir);
    // Empties the undo history so that the entry looked at below can only come from this batch.
    fs.undo->clear();
    auto r = BatchRenameItems(*fs.locations, *fs.undo, cycle(dir));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->done, 3);
    // The new paths come back in the order of the request, not sorted by name.
    EXPECT_EQ(r->paths, (std::vector<std::string>{dir.file("b.txt"), dir.file("c.txt"), dir.file("a.txt")}));
    EXPECT_EQ(test::readText(dir.file("b.txt")), "a.txt");
    EXPECT_EQ(test::readText(dir.file("c.txt")), "b.txt");
    EXPECT_EQ(test::readText(dir.file("a.txt")), "c.txt");
    EXPECT_EQ(test::namesIn(dir.path()), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));  // no temporaries

    auto state = fs.undo->state();
    EXPECT_EQ(state["top"]["label"], "重命名 3 项");
    UndoResult u = fs.undo->undoLast();
    EXPECT_TRUE(u.ok) << u.message;
    EXPECT_EQ(u.message, "已撤销：重命名 3 项");
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) EXPECT_EQ(test::readText(dir.file(n)), n);
}

TEST(BatchRename, LetterCaseAndUnchangedItems) {
    test::TestFileSystem fs;
    test::ScratchDir dir("case");
    test::makeFile(dir.file("Photo.JPG"), "p");
    test::makeFile(dir.file("same.txt"), "s");
    // The first pair changes only letter case, so its target already exists as the item itself and
    // must not count as a clash. The second has spaces around the name; once trimmed, it equals
    // the old name, yet the item still counts as done.
    auto r = BatchRenameItems(*fs.locations, *fs.undo, {{dir.file("Photo.JPG"), "photo.jpg"}, {dir.file("same.txt"), " same.txt "}});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->done, 2);
    EXPECT_EQ(r->paths, (std::vector<std::string>{dir.file("photo.jpg"), dir.file("same.txt")}));
    // Listing the folder shows the letter case on disk, which opening the file by name would not
    // reveal.
    EXPECT_EQ(test::namesIn(dir.path()), (std::vector<std::string>{"photo.jpg", "same.txt"}));
}

TEST(BatchRename, TheWholeBatchIsCheckedBeforeAnythingMoves) {
    test::TestFileSystem fs;
    test::ScratchDir dir("plan");
    makeABC(dir);
    test::makeFile(dir.file("outside.txt"), "o");
    struct Case {
        std::vector<RenamePair> pairs;
        std::string error;
    };
    // Several cases begin with a valid rename of a.txt, so an item moved before the later pair was
    // checked would show in the final listing. Clashes ignore letter case, as "x.txt" against
    // "X.TXT" shows, and messages count items from 1.
    const Case cases[] = {
        {{}, "没有选中任何项目"},
        {{{dir.file("a.txt"), "x.txt"}, {dir.file("b.txt"), "X.TXT"}}, "第 1 项与第 2 项算出了相同的新名称「X.TXT」，请调整规则"},
        {{{dir.file("a.txt"), "x.txt"}, {dir.file("gone.txt"), "y.txt"}}, "第 2 项「gone.txt」已不存在"},
        {{{dir.file("a.txt"), "x.txt"}, {dir.file("b.txt"), "outside.txt"}}, "第 2 项的目标「outside.txt」已存在同名项目"},
        // c.txt stays where it is, so it is not freed for b.txt.
        {{{dir.file("b.txt"), "c.txt"}, {dir.file("c.txt"), "c.txt"}}, "第 1 项的目标「c.txt」已存在同名项目"},
        {{{dir.file("a.txt"), "bad:name"}}, "第 1 项「a.txt」：名称包含非法字符 (\\ / : * ? \" < > |)"},
        {{{"relative.txt", "x"}}, ""},  // refused by the path check; its text is the normaliser's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto r = BatchRenameItems(*fs.locations, *fs.undo, c.pairs);
        ASSERT_FALSE(r);
        if (!c.error.empty()) {
            EXPECT_EQ(r.error().message(), c.error);
        }
    }
    EXPECT_EQ(test::namesIn(dir.path()), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "outside.txt"}));
}

TEST(BatchRename, AFailureInTheSecondPhaseOfACycleRollsEverythingBack) {
    test::ScratchDir dir("rollback2");
    makeABC(dir);
    // Planning and applying are called separately here because applyRenameTwoPhase takes a
    // callback that can disturb the folder between steps.
    auto plans = planBatchRename(cycle(dir));
    ASSERT_TRUE(plans) << plans.error().message();
    // Just before the third item reaches its target, another program takes that name.
    Status st = applyRenameTwoPhase(*plans, [&](std::string_view phase, size_t index) {
        // Index 2 is the third item, c.txt on its way to a.txt. The original a.txt has already
        // moved away by then, so the intruder can take the free name.
        if (phase == "target" && index == 2) test::makeFile(dir.file("a.txt"), "intruder");
        // The intruder has to go before the first item returns, or that item would find its old
        // name taken and be left behind.
        if (phase == "rollback" && index == 2) test::removeItem(dir.file("a.txt"));  // and leaves again
    });
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("第 3 项「c.txt」改名为「a.txt」失败"), std::string::npos)
        << st.error().message();
    // This text appears when items could not be put back, so its absence shows that the rollback
    // was complete.
    EXPECT_EQ(st.error().message().find("未能还原"), std::string::npos) << st.error().message();
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) EXPECT_EQ(test::readText(dir.file(n)), n);
    EXPECT_EQ(test::namesIn(dir.path()), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

TEST(BatchRename, AnItemHeldOpenStopsTheBatchAndTheOthersGoBack) {
    test::TestFileSystem fs;
    test::ScratchDir dir("rollback1");
    makeABC(dir);
    fs.undo->clear();
    // b.txt is open in another program that does not allow it to be renamed.
    test::HeldFile held(dir.file("b.txt"), FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(held.ok());
    auto r = BatchRenameItems(*fs.locations, *fs.undo, {{dir.file("a.txt"), "1.txt"}, {dir.file("b.txt"), "2.txt"}, {dir.file("c.txt"), "3.txt"}});
    // The handle is let go before the folder is examined; the batch itself ran with the file held.
    held.release();
    ASSERT_FALSE(r) << "Wine renamed a file held open without delete sharing";
    // This wording belongs to a failure to move an item off its old name, unlike the message for a
    // target that cannot be taken.
    EXPECT_NE(r.error().message().find("第 2 项「b.txt」无法改名"), std::string::npos) << r.error().message();
    EXPECT_EQ(test::namesIn(dir.path()), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    // A batch that was rolled back leaves no undo entry.
    EXPECT_EQ(fs.undo->state()["count"], 0);
}

TEST(BatchRename, RollbackReportsItemsItCouldNotPutBack) {
    test::ScratchDir dir("stranded");
    makeABC(dir);
    auto plans = planBatchRename({{dir.file("a.txt"), "x.txt"}, {dir.file("b.txt"), "y.txt"}});
    ASSERT_TRUE(plans);
    Status st = applyRenameTwoPhase(*plans, [&](std::string_view phase, size_t index) {
        // The blocker makes the second item fail after the first has already given up the name
        // a.txt.
        if (phase == "target" && index == 1) test::makeFile(dir.file("y.txt"), "blocker");
        // The squatter takes a.txt just before the first item would return to it, which leaves
        // that item stranded.
        if (phase == "rollback" && index == 0 && !test::exists(dir.file("a.txt"))) test::makeFile(dir.file("a.txt"), "squatter");
    });
    ASSERT_FALSE(st);
    const std::string& m = st.error().message();
    EXPECT_NE(m.find("回滚未完成，1 项未能还原：" + dir.file("a.txt")), std::string::npos) << m;
    // One stranded item does not keep the other from going back.
    EXPECT_EQ(test::readText(dir.file("b.txt")), "b.txt");
    // The rollback must not overwrite a file that has taken the old name.
    EXPECT_EQ(test::readText(dir.file("a.txt")), "squatter");
}
