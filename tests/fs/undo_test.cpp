// The undo history on real folders: barriers, the limit, moving back with its
// checks and rollback, and removing created items only while they are unchanged
// (and only when their whole tree could be listed).
#include <gtest/gtest.h>

#include "base/paths.h"
#include "fs/itemops.h"
#include "fs/paths.h"
#include "fs/tree_walk_windows.h"
#include "fs/undo.h"
#include "tests/fs/browse_fixture.h"
#include "tests/fs/fileops_fixture.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"

using namespace tarvok;

TEST(Undo, EmptyHistoryBarriersAndTheLimit) {
    test::TestFileSystem fs;
    fs.undo->clear();
    EXPECT_EQ(fs.undo->undoLast().message, "没有可撤销的操作");
    EXPECT_EQ(fs.undo->state()["top"], nullptr);

    for (int i = 0; i < 51; ++i) fs.undo->recordRename("rename", "r" + std::to_string(i), {{"C:\\x", "C:\\y"}}, {"C:\\"});
    auto state = fs.undo->state();
    EXPECT_EQ(state["count"], 50);
    EXPECT_EQ(state["top"]["label"], "r50");
    EXPECT_FALSE(state["top"].contains("items"));
    const int64_t topId = state["top"]["id"];

    fs.undo->barrier("delete", "移到回收站 2 项", "删除不进撤销栈；文件已移到回收站，可在回收站里手动还原");
    state = fs.undo->state();
    EXPECT_EQ(state["count"], 1);
    EXPECT_GT(state["top"]["id"].get<int64_t>(), topId);  // ids keep counting
    UndoResult r = fs.undo->undoLast();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.op, "delete");
    EXPECT_EQ(r.message, "移到回收站 2 项 无法撤销：删除不进撤销栈；文件已移到回收站，可在回收站里手动还原");
    EXPECT_EQ(fs.undo->undoLast().message, "没有可撤销的操作");
}

TEST(Undo, RenameBackRefusesWhenTheOldNameWasTakenMeanwhile) {
    test::TestFileSystem fs;
    test::ScratchDir dir("taken");
    test::makeFile(dir.file("a.txt"), "mine");
    fs.undo->clear();
    ASSERT_TRUE(RenameItem(*fs.locations, *fs.undo, dir.file("a.txt"), "b.txt"));
    test::makeFile(dir.file("a.txt"), "someone else's");
    UndoResult r = fs.undo->undoLast();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "无法撤销 重命名 b.txt：目标位置已存在同名项目：a.txt");
    EXPECT_EQ(test::readText(dir.file("a.txt")), "someone else's");
    EXPECT_EQ(test::readText(dir.file("b.txt")), "mine");
    EXPECT_EQ(fs.undo->state()["count"], 0);  // a failed undo consumes its entry
}

TEST(Undo, LetterCaseRenameIsUndone) {
    test::TestFileSystem fs;
    test::ScratchDir dir("case");
    test::makeFile(dir.file("readme.md"), "r");
    fs.undo->clear();
    ASSERT_TRUE(RenameItem(*fs.locations, *fs.undo, dir.file("readme.md"), "README.md"));
    UndoResult r = fs.undo->undoLast();
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.dirs, std::vector<std::string>{dir.path()});
    EXPECT_EQ(test::namesIn(dir.path()), std::vector<std::string>{"readme.md"});
}

TEST(Undo, CreatedItemsAreRemovedOnlyWhileUnchanged) {
    test::TestFileSystem fs;
    ASSERT_FALSE(test::trashDir().empty());
    test::ScratchDir dir("created");
    fs.undo->clear();
    // Unchanged: into the Recycle Bin.
    auto file = CreateFileItem(*fs.locations, *fs.undo, dir.path(), "new-" + std::to_string(GetTickCount64()) + ".txt");
    ASSERT_TRUE(file);
    UndoResult r = fs.undo->undoLast();
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.op, "newfile");
    EXPECT_FALSE(test::exists(*file));
    EXPECT_TRUE(test::trashHolds(baseName(*file)));

    // Written to after it was made: kept.
    auto edited = CreateFileItem(*fs.locations, *fs.undo, dir.path(), "notes.txt");
    ASSERT_TRUE(edited);
    {
        HANDLE h = CreateFileW(longPathW(*edited).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD n = 0;
        WriteFile(h, "work", 4, &n, nullptr);
        CloseHandle(h);
    }
    r = fs.undo->undoLast();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "撤销 新建文件 notes.txt 未完成：1 项无法移入回收站");
    ASSERT_EQ(r.failed.size(), 1u);
    EXPECT_NE(r.failed[0].find("notes.txt：创建之后已被修改"), std::string::npos) << r.failed[0];
    EXPECT_EQ(test::readText(*edited), "work");

    // Replaced by another item of the same name: kept.
    auto replaced = CreateFileItem(*fs.locations, *fs.undo, dir.path(), "swap.txt");
    ASSERT_TRUE(replaced);
    test::removeItem(*replaced);
    test::makeFile(*replaced);
    r = fs.undo->undoLast();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(test::exists(*replaced));

    // A new folder that has received a file: kept with its contents.
    auto folder = CreateFolder(*fs.locations, *fs.undo, dir.path(), "project");
    ASSERT_TRUE(folder);
    test::makeFile(*folder + "\\plan.txt", "plan");
    r = fs.undo->undoLast();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(test::readText(*folder + "\\plan.txt"), "plan");

    // Already deleted by the user: counts as undone.
    auto gone = CreateFolder(*fs.locations, *fs.undo, dir.path(), "gone");
    ASSERT_TRUE(gone);
    test::removeItem(*gone);
    r = fs.undo->undoLast();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "已撤销：新建文件夹 gone（1 项此前已被删除）");
}

TEST(Undo, MoveBackAcrossFoldersRollsBackWhenOneItemCannotReturn) {
    test::ScratchDir dir("moves");
    for (const char* d : {"a", "b", "c", "d"}) test::makeDir(dir.file(d));
    test::makeFile(dir.file("b\\x.txt"), "x");
    test::makeFile(dir.file("d\\y.txt"), "y");
    // x.txt and y.txt were moved from a and c into b and d; then folder c disappeared.
    UndoEntry e{.op = "move", .label = "移动 2 项", .items = {{dir.file("b\\x.txt"), dir.file("a\\x.txt")},
                                                          {dir.file("d\\y.txt"), dir.file("c\\y.txt")}},
                .undoable = true};
    test::removeItem(dir.file("c"));
    UndoResult r = undoEntry(e);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("撤销 移动 2 项 失败：y.txt（"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("已回滚"), std::string::npos) << r.message;
    EXPECT_TRUE(r.failed.empty());
    EXPECT_EQ(test::readText(dir.file("b\\x.txt")), "x");
    EXPECT_EQ(test::readText(dir.file("d\\y.txt")), "y");
    EXPECT_FALSE(test::exists(dir.file("a\\x.txt")));
    EXPECT_EQ(test::namesIn(dir.file("b")), std::vector<std::string>{"x.txt"});
    EXPECT_EQ(test::namesIn(dir.file("d")), std::vector<std::string>{"y.txt"});

    // Every item returns once the folder is back.
    test::makeDir(dir.file("c"));
    r = undoEntry(e);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(test::readText(dir.file("a\\x.txt")), "x");
    EXPECT_EQ(test::readText(dir.file("c\\y.txt")), "y");
}

TEST(Undo, ARollbackThatCannotFinishNamesWhatWasNotRestored) {
    test::ScratchDir dir("stranded");
    test::makeFile(dir.file("p.txt"), "p");
    test::makeFile(dir.file("q.txt"), "q");
    // Undo of renames o→p and r→q; before q.txt can go back someone creates r.txt, and during
    // the rollback someone creates p.txt.
    UndoEntry e{.op = "rename", .label = "重命名 2 项",
                .items = {{dir.file("p.txt"), dir.file("o.txt")}, {dir.file("q.txt"), dir.file("r.txt")}},
                .undoable = true};
    UndoResult r = undoEntry(e, [&](std::string_view phase, size_t index) {
        if (phase == "target" && index == 1) test::makeFile(dir.file("r.txt"), "new r");
        if (phase == "rollback" && index == 0 && !test::exists(dir.file("p.txt"))) test::makeFile(dir.file("p.txt"), "new p");
    });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message.find("已回滚"), std::string::npos) << r.message;
    EXPECT_NE(r.message.find("回滚未完成，1 项未能还原"), std::string::npos) << r.message;
    ASSERT_EQ(r.failed.size(), 1u);
    EXPECT_NE(r.failed[0].find(dir.file("p.txt") + "（现位于 "), std::string::npos) << r.failed[0];
    EXPECT_EQ(test::readText(dir.file("q.txt")), "q");
}

TEST(Undo, ACreatedFolderWhoseListingBreaksOffIsKept) {
    test::TestFileSystem fs;
    // A listing cannot be made to break off on purpose here: the lister's seam ends the listing of
    // the new folder before its first entry, as a failing FindNextFileW does. Covers the undo's
    // check that a created folder is unchanged, which must not take a broken listing for an empty
    // folder.
    ASSERT_FALSE(test::trashDir().empty());
    test::ScratchDir dir("brokenundo");
    fs.undo->clear();
    const std::string name = "made-" + std::to_string(GetTickCount64());
    auto folder = CreateFolder(*fs.locations, *fs.undo, dir.path(), name);
    ASSERT_TRUE(folder);
    test::makeFile(*folder + "\\work.txt", "the user's work");
    const std::string broken = *folder;
    UndoResult r;
    {
        test::ScopedFsTestSeam seam([broken](FsTestSeam& s) {
            s.listingFault = [broken](const std::string& f, size_t) -> unsigned long {
                return f == broken ? ERROR_UNEXP_NET_ERR : 0;
            };
        });
        r = fs.undo->undoLast();
    }
    EXPECT_FALSE(r.ok);
    ASSERT_EQ(r.failed.size(), 1u);
    EXPECT_NE(r.failed[0].find("无法完整列出其中的内容"), std::string::npos) << r.failed[0];
    EXPECT_EQ(test::readText(*folder + "\\work.txt"), "the user's work");
    EXPECT_FALSE(test::trashHolds(name));
}
