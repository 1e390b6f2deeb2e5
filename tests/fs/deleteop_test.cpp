// The delete and purge jobs on real trees: the scratch Recycle Bin, junctions
// purged as links, the question before deleting for good where no bin takes an
// item, waiting for other operations, and items in use.
#include <gtest/gtest.h>

#include <thread>

#include "base/paths.h"
#include "fs/deleteop.h"
#include "fs/event_sink.h"
#include "fs/fileop_state.h"
#include "fs/paths.h"
#include "fs/pendingask.h"
#include "fs/recyclebin_windows.h"
#include "fs/tree_walk_windows.h"
#include "fs/undo.h"
#include "tests/fs/browse_fixture.h"
#include "tests/fs/fileops_fixture.h"
#include "tests/fs/op_events.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using nlohmann::json;

namespace {

// Every event the jobs send, in order, for the whole run.
test::EventLog& events() {
    static test::EventLog log;
    return log;
}

// Runs a job on this task and returns its "fileOpDone".
json runJob(const std::string& op, const std::vector<std::string>& paths) {
    size_t from = events().mark();
    runDeleteJob(op, paths);
    return events().waitFor("fileOpDone", from);
}

}  // namespace

TEST(DeleteJob, RecyclesItemsAndLeavesDriveRootsOut) {
    ASSERT_FALSE(test::trashDir().empty());
    test::ScratchDir dir("recycle");
    const std::string file = test::uniqueName("doc") + ".txt", folder = test::uniqueName("album");
    test::makeFile(dir.file(file), "d");
    test::makeDir(dir.file(folder));
    test::makeFile(dir.file(folder + "\\p.jpg"), "jpeg");
    json done = runJob("delete", {dir.file(file), dir.file(folder), "C:\\"});
    ASSERT_FALSE(done.is_null());
    EXPECT_EQ(done["done"], 2);
    EXPECT_EQ(done["total"], 3);
    EXPECT_EQ(done["failed"], 0);
    EXPECT_EQ(done["canceled"], false);
    EXPECT_TRUE(test::trashHolds(file));
    EXPECT_TRUE(test::trashHolds(folder));
    EXPECT_EQ(test::readText(test::trashDir() + "\\files\\" + folder + "\\p.jpg"), "jpeg");
    EXPECT_TRUE(test::namesIn(dir.path()).empty());
}

TEST(DeleteJob, AsksBeforeDeletingForGoodWhereNoRecycleBinTakesTheItem) {
    // A share or a removable drive cannot be made here: the check is replaced for this folder.
    test::ScratchDir dir("nobin");
    test::makeFile(dir.file("keep.txt"), "k");
    test::makeDir(dir.file("drop"));
    test::makeFile(dir.file("drop\\x.bin"), "x");
    const std::string prefix = dir.path();
    setRecycleBinProbe([prefix](const std::string& path, int64_t) {
        return path.starts_with(prefix) ? RecycleCheck{false, "网络位置没有回收站"} : RecycleCheck{};
    });
    size_t from = events().mark();
    std::thread job([&] { runDeleteJob("delete", {dir.file("keep.txt"), dir.file("drop")}); });
    json first = events().waitFor(kRecycleUnavailableEvent, from);
    ASSERT_FALSE(first.is_null());
    EXPECT_EQ(first["name"], "keep.txt");
    EXPECT_EQ(first["reason"], "网络位置没有回收站");
    EXPECT_TRUE(AnswerFileOpElevate(first["opId"], "cancel"));
    size_t second_from = events().mark();
    json second = events().waitFor(kRecycleUnavailableEvent, second_from);
    ASSERT_FALSE(second.is_null());
    EXPECT_EQ(second["name"], "drop");
    EXPECT_TRUE(AnswerFileOpElevate(second["opId"], "continue"));
    json done = events().waitFor("fileOpDone", from);
    job.join();
    setRecycleBinProbe({});
    EXPECT_EQ(done["done"], 1);
    EXPECT_EQ(done["skipped"], 1);
    EXPECT_EQ(test::readText(dir.file("keep.txt")), "k");
    EXPECT_FALSE(test::exists(dir.file("drop")));
    EXPECT_FALSE(test::trashHolds("drop"));
}

TEST(DeleteJob, WaitsForARunningOperationToEnd) {
    test::ScratchDir dir("wait");
    test::makeFile(dir.file("a.txt"), "a");
    FileOpHandle copy = beginFileOp("copy", 1);
    std::thread ender([&] {
        Sleep(300);
        endFileOp(copy.id);
    });
    json done = runJob("purge", {dir.file("a.txt")});
    ender.join();
    EXPECT_EQ(done["done"], 1);
    EXPECT_EQ(done["message"], "");
    EXPECT_FALSE(test::exists(dir.file("a.txt")));
}

TEST(PurgeJob, AJunctionIsRemovedAsALinkAndItsTargetKeepsItsFiles) {
    test::ScratchDir dir("junction");
    test::makeDir(dir.file("target"));
    test::makeFile(dir.file("target\\precious.txt"), "precious");
    test::makeDir(dir.file("tree"));
    test::makeFile(dir.file("tree\\ro.txt"), "r", FILE_ATTRIBUTE_READONLY);
    ASSERT_TRUE(test::makeJunction(dir.file("tree\\link"), dir.file("target"))) << GetLastError();
    ASSERT_TRUE(test::makeJunction(dir.file("toplink"), dir.file("target")));
    // Removing a link to an empty folder through the plain folder removal takes the folder with
    // it under Wine.
    test::makeDir(dir.file("empty"));
    ASSERT_TRUE(test::makeJunction(dir.file("tree\\emptylink"), dir.file("empty")));
    // The junction really leads to the target's files.
    ASSERT_EQ(test::readText(dir.file("tree\\link\\precious.txt")), "precious");
    ASSERT_TRUE(GetFileAttributesW(longPathW(dir.file("tree\\link")).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);

    json done = runJob("purge", {dir.file("tree"), dir.file("toplink")});
    // Whatever happens to the links, what they lead to is never touched.
    EXPECT_EQ(test::namesIn(dir.file("target")), std::vector<std::string>{"precious.txt"});
    EXPECT_EQ(test::readText(dir.file("target\\precious.txt")), "precious");
    EXPECT_TRUE(isDirectory(dir.file("empty")));
    EXPECT_FALSE(test::exists(dir.file("tree\\ro.txt")));  // read-only files go too
    if (done["done"] == 2) {
        EXPECT_EQ(test::namesIn(dir.path()), (std::vector<std::string>{"empty", "target"}));
    } else {
        // Wine opens a host link's target even when asked for the link itself, so it cannot
        // remove a link as a link: the purge leaves both links and says why.
        EXPECT_EQ(done["failed"], 2) << done.dump();
        const std::string message = done["message"];
        EXPECT_NE(message.find("为保护其中的内容未删除"), std::string::npos) << message;
        EXPECT_TRUE(test::exists(dir.file("tree\\link")));
        EXPECT_TRUE(test::exists(dir.file("toplink")));
    }
}

// The source removal after a move to another volume meets the same links as a purge.
TEST(RemoveTree, LinksInsideGoAsLinksAndNeverTakeTheirTargets) {
    test::ScratchDir dir("removetree");
    test::makeDir(dir.file("empty"));
    test::makeDir(dir.file("target"));
    test::makeFile(dir.file("target\\precious.txt"), "precious");
    test::makeDir(dir.file("tree"));
    test::makeFile(dir.file("tree\\a.txt"), "a");
    ASSERT_TRUE(test::makeJunction(dir.file("tree\\emptylink"), dir.file("empty")));
    ASSERT_TRUE(test::makeJunction(dir.file("tree\\link"), dir.file("target")));
    Status removed = removeTree(dir.file("tree"));
    EXPECT_TRUE(isDirectory(dir.file("empty")));
    EXPECT_EQ(test::readText(dir.file("target\\precious.txt")), "precious");
    if (removed) {
        EXPECT_FALSE(test::exists(dir.file("tree")));
    } else {
        // Wine cannot remove a host link as a link: the links stay and the removal says why.
        EXPECT_NE(removed.error().message().find("为保护其中的内容未删除"), std::string::npos)
            << removed.error().message();
        EXPECT_TRUE(test::exists(dir.file("tree\\emptylink")));
    }
}

TEST(PurgeJob, AnItemInUseFailsAndEverythingElseGoes) {
    test::ScratchDir dir("busy");
    test::makeDir(dir.file("tree"));
    test::makeFile(dir.file("tree\\busy.txt"), "b");
    test::makeFile(dir.file("tree\\free.txt"), "f");
    test::makeFile(dir.file("alone.txt"), "a");
    test::HeldFile held(dir.file("tree\\busy.txt"), 0);
    ASSERT_TRUE(held.ok());
    json done = runJob("purge", {dir.file("tree"), dir.file("alone.txt")});
    held.release();
    EXPECT_EQ(done["done"], 1);
    EXPECT_EQ(done["failed"], 1);
    const std::string message = done["message"];
    EXPECT_EQ(message.find("部分条目删除失败（2 项）："), 0u) << message;  // the file, then its folder
    EXPECT_NE(message.find(dir.file("tree\\busy.txt") + ": "), std::string::npos) << message;
    EXPECT_EQ(test::namesIn(dir.file("tree")), std::vector<std::string>{"busy.txt"});
    EXPECT_FALSE(test::exists(dir.file("alone.txt")));
}

TEST(DeleteJob, PageCallsRecordTheirBarrierAndReturnAtOnce) {
    test::ScratchDir dir("page");
    test::makeFile(dir.file("x.txt"), "x");
    undoRecordRename("rename", "earlier", {{"C:\\a", "C:\\b"}}, {});
    size_t from = events().mark();
    auto id = PurgeItems({dir.file("x.txt")});
    ASSERT_TRUE(id);
    auto state = GetUndoState();
    EXPECT_EQ(state["count"], 1);
    EXPECT_EQ(state["top"]["label"], "彻底删除 1 项");
    EXPECT_EQ(state["top"]["why"], "彻底删除不进撤销栈，也无法从回收站恢复");
    json done = events().waitFor("fileOpDone", from);
    EXPECT_EQ(done["done"], 1);
    EXPECT_EQ(done["opId"], *id);  // the id given back is the operation's own
    EXPECT_FALSE(test::exists(dir.file("x.txt")));
}
