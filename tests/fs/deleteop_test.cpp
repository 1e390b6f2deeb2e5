// The delete and purge jobs on real trees: the scratch Recycle Bin, junctions
// purged as links, the question before deleting for good where no bin takes an
// item, waiting for other operations, items in use, drive roots, listings that
// break off, and host symbolic links to files and folders (for delete, purge,
// recycle and the source removal of a move to another volume): what a link
// points to is never deleted, recycled or moved.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "base/paths.h"
#include "fs/deleteop.h"
#include "fs/file_jobs.h"
#include "fs/fileop_state.h"
#include "fs/itemops.h"
#include "fs/movecopy.h"
#include "fs/paths.h"
#include "fs/pendingask.h"
#include "fs/recyclebin_windows.h"
#include "fs/remove_link_windows.h"
#include "fs/tree_walk_windows.h"
#include "fs/undo.h"
#include "tests/fs/browse_fixture.h"
#include "tests/fs/fileops_fixture.h"
#include "tests/fs/op_events.h"
#include "fs/copymove_jobs.h"
#include "tests/remote/host_links.h"
#include "tests/support/host_script.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"
#include "webshell/page_surface.h"

using namespace tarvok;
using nlohmann::json;

namespace {

// Every event the jobs send, in order, for the whole run, and the file system of the run that
// sends them.
test::EventLog& events() {
    static test::EventLog log;
    return log;
}
test::TestFileSystem& files() {
    static test::TestFileSystem fs({events().emitter()});
    return fs;
}

// Runs a job on this task and returns its "fileOpDone".
json runJob(const std::string& op, const std::vector<std::string>& paths) {
    size_t from = events().mark();
    files().jobs->runDelete(op, paths);
    return events().waitFor("fileOpDone", from);
}

// Outside the tree: a file and a folder holding one, each named uniquely so the trash can be
// searched for them.
struct Outside {
    test::ScratchDir dir{"outside"};
    std::string file = dir.file(test::uniqueName("target") + ".txt");
    std::string folder = dir.file(test::uniqueName("tdir"));
    Outside() {
        test::makeFile(file, "T");
        test::makeDir(folder);
        test::makeFile(folder + "\\in.txt", "I");
    }
    // Nothing of it was deleted, moved or recycled.
    void expectIntact() const {
        EXPECT_EQ(test::readText(file), "T");
        EXPECT_EQ(test::readText(folder + "\\in.txt"), "I");
        EXPECT_FALSE(test::trashHolds(baseName(file)));
        EXPECT_FALSE(test::trashHolds(baseName(folder)));
    }
};

}  // namespace

TEST(DeleteJob, RecyclesItemsAndRefusesDriveRoots) {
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
    EXPECT_EQ(done["failed"], 1);  // the drive root, refused with the reason
    EXPECT_EQ(done["message"], "不能删除驱动器根目录：C:\\");
    EXPECT_EQ(done["canceled"], false);
    EXPECT_TRUE(test::trashHolds(file));
    EXPECT_TRUE(test::trashHolds(folder));
    EXPECT_EQ(test::readText(test::trashDir() + "\\files\\" + folder + "\\p.jpg"), "jpeg");
    EXPECT_TRUE(test::namesIn(dir.path()).empty());
}

TEST(PurgeJob, ADriveRootAloneIsRefusedWithTheReason) {
    for (const std::string op : {"purge", "delete"}) {
        SCOPED_TRACE(op);
        json done = runJob(op, {"C:\\"});
        ASSERT_FALSE(done.is_null());
        EXPECT_EQ(done["done"], 0);
        EXPECT_EQ(done["skipped"], 0);
        EXPECT_EQ(done["failed"], 1);
        EXPECT_EQ(done["message"], "不能删除驱动器根目录：C:\\");
        EXPECT_TRUE(isDirectory("C:\\windows"));
    }
}

TEST(PurgeJob, AFolderWhoseListingBreaksOffIsLeftWholeAndFails) {
    // A listing cannot be made to break off on purpose here: the lister's seam ends the listing of
    // one folder after its first entry, as a failing FindNextFileW does. Covers the walk's rule that
    // a listing that broke off is that folder's error, never a complete listing.
    test::ScratchDir dir("broken");
    test::makeDir(dir.file("tree"));
    test::makeFile(dir.file("tree\\a.txt"), "a");
    test::makeDir(dir.file("tree\\sub"));
    test::makeFile(dir.file("tree\\sub\\b.txt"), "b");
    test::makeFile(dir.file("tree\\sub\\c.txt"), "c");
    const std::string broken = dir.file("tree\\sub");
    json done;
    {
        test::ScopedFsTestSeam seam([broken](FsTestSeam& s) {
            s.listingFault = [broken](const std::string& folder, size_t read) -> unsigned long {
                return folder == broken && read >= 1 ? ERROR_UNEXP_NET_ERR : 0;
            };
        });
        done = runJob("purge", {dir.file("tree")});
    }
    ASSERT_FALSE(done.is_null());
    EXPECT_EQ(done["failed"], 1);
    const std::string message = done["message"];
    EXPECT_NE(message.find(broken + ": "), std::string::npos) << message;
    // Nothing of the folder that could not be listed whole was touched; the rest went.
    EXPECT_EQ(test::namesIn(broken), (std::vector<std::string>{"b.txt", "c.txt"}));
    EXPECT_EQ(test::namesIn(dir.file("tree")), std::vector<std::string>{"sub"});
}

TEST(DeleteJob, AsksBeforeDeletingForGoodWhereNoRecycleBinTakesTheItem) {
    // A share or a removable drive cannot be made here: the check is replaced for this folder.
    test::ScratchDir dir("nobin");
    test::makeFile(dir.file("keep.txt"), "k");
    test::makeDir(dir.file("drop"));
    test::makeFile(dir.file("drop\\x.bin"), "x");
    const std::string prefix = dir.path();
    test::ScopedFsTestSeam noBin([prefix](FsTestSeam& s) {
        s.recycleBin = [prefix](const std::string& path, int64_t) {
            return path.starts_with(prefix) ? RecycleCheck{false, "网络位置没有回收站"} : RecycleCheck{};
        };
    });
    size_t from = events().mark();
    std::thread job([&] { files().jobs->runDelete("delete", {dir.file("keep.txt"), dir.file("drop")}); });
    json first = events().waitFor(kRecycleUnavailableEvent, from);
    ASSERT_FALSE(first.is_null());
    EXPECT_EQ(first["name"], "keep.txt");
    EXPECT_EQ(first["reason"], "网络位置没有回收站");
    EXPECT_TRUE(files().asks->answerElevate(first["opId"], "cancel"));
    size_t second_from = events().mark();
    json second = events().waitFor(kRecycleUnavailableEvent, second_from);
    ASSERT_FALSE(second.is_null());
    EXPECT_EQ(second["name"], "drop");
    EXPECT_TRUE(files().asks->answerElevate(second["opId"], "continue"));
    json done = events().waitFor("fileOpDone", from);
    job.join();
    EXPECT_EQ(done["done"], 1);
    EXPECT_EQ(done["skipped"], 1);
    EXPECT_EQ(test::readText(dir.file("keep.txt")), "k");
    EXPECT_FALSE(test::exists(dir.file("drop")));
    EXPECT_FALSE(test::trashHolds("drop"));
}

TEST(DeleteJob, WaitsForARunningOperationToEnd) {
    test::ScratchDir dir("wait");
    test::makeFile(dir.file("a.txt"), "a");
    FileOpHandle copy = files().ops->begin("copy", 1);
    const size_t from = events().mark();
    bool keptWhileCopying = false;
    std::thread ender([&] {
        // The purge has begun (its first progress): the file is still there while the copy runs.
        events().waitFor("fileOpProgress", from);
        keptWhileCopying = test::exists(dir.file("a.txt"));
        files().ops->end(copy.id);
    });
    json done = runJob("purge", {dir.file("a.txt")});
    ender.join();
    EXPECT_TRUE(keptWhileCopying);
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

TEST(DeleteJob, PageCallsReturnAtOnceAndEndTheUndoHistoryFirst) {
    test::ScratchDir dir("page");
    test::makeFile(dir.file("x.txt"), "x");
    test::makeFile(dir.file("y.txt"), "y");
    // The barrier comes before the work, named by the paths sent, whatever the job then deletes:
    // here nothing (the items are not there), for both kinds.
    const struct {
        const char* op;
        const char* label;
        const char* why;
    } kinds[] = {
        {"purge", "彻底删除 1 项", "彻底删除不进撤销栈，也无法从回收站恢复"},
        {"delete", "移到回收站 1 项", "删除不进撤销栈；文件已移到回收站，可在回收站里手动还原"},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.op);
        files().undo->recordRename("rename", "earlier", {{"C:\\a", "C:\\b"}}, {});
        ASSERT_EQ(files().undo->state()["top"]["label"], "earlier");
        size_t from = events().mark();
        auto id = std::string(k.op) == "purge" ? files().jobs->purgeItems({dir.file("missing.txt")})
                                               : files().jobs->deleteItems({dir.file("gone.txt")});
        ASSERT_TRUE(id);
        json done = events().waitFor("fileOpDone", from);
        EXPECT_EQ(done["done"], 0);
        EXPECT_EQ(done["failed"], 1);
        auto state = files().undo->state();
        EXPECT_EQ(state["count"], 1);
        EXPECT_EQ(state["top"]["op"], std::string(k.op));
        EXPECT_EQ(state["top"]["label"], std::string(k.label));
        EXPECT_EQ(state["top"]["why"], std::string(k.why));
    }
    // One of two deleted: the barrier names the two sent.
    size_t from = events().mark();
    auto id = files().jobs->purgeItems({dir.file("x.txt"), dir.file("missing.txt")});
    ASSERT_TRUE(id);
    json done = events().waitFor("fileOpDone", from);
    EXPECT_EQ(done["done"], 1);
    EXPECT_EQ(done["opId"], *id);  // the id given back is the operation's own
    auto state = files().undo->state();
    EXPECT_EQ(state["count"], 1);
    EXPECT_EQ(state["top"]["label"], "彻底删除 2 项");
    EXPECT_EQ(state["top"]["why"], "彻底删除不进撤销栈，也无法从回收站恢复");
    EXPECT_FALSE(test::exists(dir.file("x.txt")));
    EXPECT_EQ(test::readText(dir.file("y.txt")), "y");
}

// ---- links: host symbolic links to a file and to a folder ----------------------------------------


TEST(Links, HostLinksShowAsTheyAreMeantHere) {
    // The links of the cases below: a link to a folder is a reparse point, one to a file looks like
    // a plain file under Wine; both are known as links.
    test::ScratchDir dir("kinds");
    Outside out;
    ASSERT_TRUE(test::makeSymbolicLink(out.file, dir.file("flink.txt"), false));
    ASSERT_TRUE(test::makeSymbolicLink(out.folder, dir.file("dlink"), true));
    test::makeFile(dir.file("plain.txt"), "p");
    ASSERT_TRUE(CreateHardLinkW(longPathW(dir.file("hard.txt")).c_str(), longPathW(dir.file("plain.txt")).c_str(), nullptr));
    auto attrs = [](const std::string& p) { return GetFileAttributesW(longPathW(p).c_str()); };
    EXPECT_TRUE(isLinkItem(dir.file("flink.txt"), attrs(dir.file("flink.txt"))));
    EXPECT_TRUE(isLinkItem(dir.file("dlink"), attrs(dir.file("dlink"))));
    EXPECT_FALSE(isLinkItem(dir.file("plain.txt"), attrs(dir.file("plain.txt"))));
    EXPECT_FALSE(isLinkItem(dir.file("hard.txt"), attrs(dir.file("hard.txt"))));  // a hard link is the file
    EXPECT_FALSE(isLinkItem(dir.path(), attrs(dir.path())));
}

TEST(Links, PurgeAndRecycleNeverReachWhatALinkPointsTo) {
    ASSERT_FALSE(test::trashDir().empty());
    for (const std::string op : {"purge", "delete"}) {
        SCOPED_TRACE(op);
        test::ScratchDir dir("jobs");
        Outside out;
        const std::string tree = dir.file(test::uniqueName("tree"));
        test::makeDir(tree);
        test::makeFile(tree + "\\own.txt", "o");
        ASSERT_TRUE(test::makeSymbolicLink(out.file, dir.file("flink.txt"), false));
        ASSERT_TRUE(test::makeSymbolicLink(out.folder, dir.file("dlink"), true));
        ASSERT_TRUE(test::makeSymbolicLink(out.file, tree + "\\tlink.txt", false));
        ASSERT_TRUE(test::makeSymbolicLink(out.folder, tree + "\\tdlink", true));
        ASSERT_TRUE(test::makeSymbolicLink(tree + "\\own.txt", tree + "\\inlink.txt", false));  // inside the tree
        json done = runJob(op, {dir.file("flink.txt"), dir.file("dlink"), tree});
        ASSERT_FALSE(done.is_null());
        out.expectIntact();
        EXPECT_EQ(done["total"], 3);
        const std::string message = done["message"];
        const bool aloneHere = bool(linkReachableAlone(dir.file("flink.txt")));
        if (!aloneHere) {
            // This system (Wine) opens a host link's target even when asked for the link: every
            // link stays, and the first failure says why.
            EXPECT_TRUE(test::exists(dir.file("flink.txt")));
            EXPECT_TRUE(test::exists(dir.file("dlink")));
            EXPECT_NE(message.find("系统只能打开链接指向的位置"), std::string::npos) << message;
            EXPECT_NE(message.find(dir.file("flink.txt")), std::string::npos) << message;
            if (op == "delete") {
                // The folder holding links goes to the bin whole, its links as links.
                EXPECT_EQ(done["done"], 1) << message;
                EXPECT_EQ(done["failed"], 2) << message;
                EXPECT_TRUE(test::trashHolds(baseName(tree)));
                EXPECT_FALSE(test::exists(tree));
            } else {
                EXPECT_EQ(done["done"], 0) << message;
                EXPECT_EQ(done["failed"], 3) << message;
                // Only the links are left of the tree. The one to own.txt, which went with the tree,
                // now leads nowhere, and Wine lists no such link.
                EXPECT_EQ(test::namesIn(tree), (std::vector<std::string>{"tdlink", "tlink.txt"}));
            }
        } else {
            EXPECT_EQ(done["done"], 3) << message;
            EXPECT_FALSE(test::exists(dir.file("flink.txt")));
            EXPECT_FALSE(test::exists(dir.file("dlink")));
            EXPECT_FALSE(test::exists(tree));
        }
    }
}

TEST(Links, DeleteItemOfALinkLeavesTheTarget) {
    test::ScratchDir dir("single");
    Outside out;
    ASSERT_TRUE(test::makeSymbolicLink(out.file, dir.file("flink.txt"), false));
    ASSERT_TRUE(test::makeSymbolicLink(out.folder, dir.file("dlink"), true));
    for (const char* name : {"flink.txt", "dlink"}) {
        SCOPED_TRACE(name);
        Status st = DeleteItem(*files().undo, dir.file(name));
        if (!st) {
            EXPECT_NE(st.error().message().find("无法将链接移到回收站"), std::string::npos) << st.error().message();
            EXPECT_TRUE(test::exists(dir.file(name)));
        } else {
            EXPECT_FALSE(test::exists(dir.file(name)));
        }
    }
    out.expectIntact();
}

TEST(Links, MoveToAnotherVolumeRemovesNoTargetWithTheSource) {
    // Wine maps drive Z: to the host's root; /dev/shm is another volume than the prefix's C:.
    const std::string shm = "Z:\\dev\\shm";
    if (!isDirectory(shm)) GTEST_SKIP() << "no second volume here (" << shm << ")";
    struct Case {
        const char* what;
        bool folderLink;
    };
    for (const Case& c : {Case{"link to a file", false}, Case{"link to a folder", true}}) {
        SCOPED_TRACE(c.what);
        test::ScratchDir dir("xvlinks");
        Outside out;
        test::makeDir(dir.file("tree"));
        test::makeFile(dir.file("tree\\f.txt"), "f");
        ASSERT_TRUE(test::makeSymbolicLink(c.folderLink ? out.folder : out.file,
                                           dir.file(c.folderLink ? "tree\\link" : "tree\\link.txt"), c.folderLink));
        const std::string other = shm + "\\" + test::uniqueName("tarvok-xvl");
        test::makeDir(other);
        Status moved = moveItem(dir.file("tree"), other, "tree", 0, IfTargetExists::Fail, nullptr, {});
        out.expectIntact();
        if (!moved) {
            // The link is still in the source, which was not removed.
            EXPECT_TRUE(test::exists(dir.file(c.folderLink ? "tree\\link" : "tree\\link.txt"))) << moved.error().message();
            EXPECT_NE(moved.error().message().find("链接"), std::string::npos) << moved.error().message();
        } else {
            EXPECT_FALSE(test::exists(dir.file("tree")));
        }
        test::removeTree(other);
    }
}

namespace {

// A host link `name` in `folder` whose text is `target` as given (relative or absolute, in the
// host's spelling): made by the host's ln(1), since Wine makes no links of its own. False where
// there is no host (not under Wine) or the link did not appear.
bool hostLinkIn(const std::string& folder, const std::string& name, const std::string& target) {
    const std::string unixFolder = webshell::browser::unixPath(folder);
    if (unixFolder.empty()) return false;
    const std::string answerFile = folder + "\\" + test::uniqueName("ln-answer") + ".txt";
    const std::string answer = test::runHostScript(
        "cd \"$1\" && ln -s \"$2\" \"$3\" && echo made >\"$4.tmp\" || echo failed >\"$4.tmp\"; mv \"$4.tmp\" \"$4\"",
        {unixFolder, target, name, webshell::browser::unixPath(answerFile)}, answerFile);
    return answer.starts_with("made");
}

std::string hostPath(const std::string& path) { return webshell::browser::unixPath(path); }

}  // namespace

// "x.txt -> X.txt" in one folder: the link's name folds to its target's, yet it is another entry.
// Whatever is done to the link never reaches the target.
TEST(Links, ALinkNamedLikeItsTargetInAnotherLetterCaseIsStillALink) {
    ASSERT_FALSE(test::trashDir().empty());
    const std::string shm = "Z:\\dev\\shm";
    using Act = std::function<bool(const std::string& link, const std::string& dir)>;
    const std::pair<const char*, Act> cases[] = {
        {"purge", [](const std::string& link, const std::string&) { return runJob("purge", {link})["done"] == 1; }},
        {"delete", [](const std::string& link, const std::string&) { return runJob("delete", {link})["done"] == 1; }},
        {"rename", [](const std::string& link, const std::string&) { return bool(RenameItem(*files().locations, *files().undo, link, "y.txt")); }},
        {"rename in letter case",
         [](const std::string& link, const std::string&) {
             const std::string name = baseName(link);
             return bool(RenameItem(*files().locations, *files().undo, link, name.substr(0, name.size() - 4) + ".TXT"));
         }},
        {"move within the volume",
         [](const std::string& link, const std::string& dir) {
             return bool(moveItem(link, dir + "\\sub", baseName(link), 0, IfTargetExists::Fail, nullptr, {}));
         }},
        {"move to another volume",
         [shm](const std::string& link, const std::string&) {
             if (!isDirectory(shm)) return false;
             const std::string other = shm + "\\" + test::uniqueName("tarvok-case");
             test::makeDir(other);
             const bool moved = bool(moveItem(link, other, baseName(link), 0, IfTargetExists::Fail, nullptr, {}));
             test::removeTree(other);
             return moved;
         }},
    };
    for (const auto& [what, act] : cases) {
        SCOPED_TRACE(what);
        test::ScratchDir dir("caselink");
        const std::string target = test::uniqueName("T") + ".txt";
        const std::string link = "t" + target.substr(1);
        test::makeFile(dir.file(target), "target");
        test::makeDir(dir.file("sub"));
        ASSERT_TRUE(hostLinkIn(dir.path(), link, target));
        const auto names = test::namesIn(dir.path());
        if (std::count(names.begin(), names.end(), link) == 0)
            GTEST_SKIP() << "this folder cannot hold two names that differ in letter case only";
        EXPECT_TRUE(isLinkItem(dir.file(link), GetFileAttributesW(longPathW(dir.file(link)).c_str())));
        EXPECT_FALSE(isLinkItem(dir.file(target), GetFileAttributesW(longPathW(dir.file(target)).c_str())));
        const bool alone = bool(linkReachableAlone(dir.file(link)));

        const bool acted = act(dir.file(link), dir.path());
        EXPECT_EQ(test::readText(dir.file(target)), "target");
        EXPECT_FALSE(test::trashHolds(target));
        const auto after = test::namesIn(dir.path());
        EXPECT_EQ(std::count(after.begin(), after.end(), target), 1);
        EXPECT_TRUE(test::namesIn(dir.file("sub")).empty() || alone);
        if (!alone) {
            // This system opens the target when asked for the link: nothing is done, and the link stays.
            EXPECT_FALSE(acted);
            EXPECT_EQ(std::count(after.begin(), after.end(), link), 1);
        }
    }
}

// Renaming a link, or moving it within its volume, acts on the link or not at all: never on what
// it points to (a file or a folder, given absolute or relative, directly or through another link).
TEST(Links, RenameOrMoveOfALinkNeverMovesWhatItPointsTo) {
    struct Kind {
        const char* what;
        bool folder;
        // The link's text, given the outside target's host path and the folder's own host path.
        std::function<std::string(const Outside&, const std::string& dir)> text;
        const char* via = nullptr;  // a first link in the folder the tested one points to
    };
    const Kind kinds[] = {
        {"file, absolute", false, [](const Outside& o, const std::string&) { return hostPath(o.file); }},
        {"folder, absolute", true, [](const Outside& o, const std::string&) { return hostPath(o.folder); }},
        {"file, relative", false,
         [](const Outside& o, const std::string&) { return "../" + baseName(o.dir.path()) + "/" + baseName(o.file); }},
        {"folder, relative", true,
         [](const Outside& o, const std::string&) { return "../" + baseName(o.dir.path()) + "/" + baseName(o.folder); }},
        {"file, through a link", false, [](const Outside&, const std::string&) { return std::string("first"); },
         "file"},
        {"folder, through a link", true, [](const Outside&, const std::string&) { return std::string("first"); },
         "folder"},
    };
    for (const Kind& k : kinds) {
        for (const bool rename : {true, false}) {
            SCOPED_TRACE(std::string(k.what) + (rename ? ", renamed" : ", moved"));
            test::ScratchDir dir("mvlink");
            Outside out;
            test::makeDir(dir.file("dst"));
            if (k.via)
                ASSERT_TRUE(hostLinkIn(dir.path(), "first", hostPath(std::string(k.via) == "file" ? out.file : out.folder)));
            // The relative texts climb from the folder that holds the link to the outside folder's parent.
            ASSERT_EQ(parentDir(dir.path()), parentDir(out.dir.path()));
            ASSERT_TRUE(hostLinkIn(dir.path(), "link", k.text(out, dir.path())));
            ASSERT_TRUE(isLinkItem(dir.file("link"), GetFileAttributesW(longPathW(dir.file("link")).c_str())));
            const bool alone = bool(linkReachableAlone(dir.file("link")));

            std::string message;
            if (rename) {
                auto r = RenameItem(*files().locations, *files().undo, dir.file("link"), "renamed");
                if (!r) message = r.error().message();
            } else {
                const FileOpOutcome done = files().jobs->runMove({dir.file("link")}, dir.file("dst")).outcome;
                if (done.done != 1) message = done.message.empty() ? "(no message)" : done.message;
            }
            out.expectIntact();
            EXPECT_EQ(test::namesIn(out.dir.path()).size(), 2u);  // the file and the folder, in place
            if (!alone) {
                EXPECT_FALSE(message.empty());
                EXPECT_TRUE(test::namesIn(dir.file("dst")).empty());
                EXPECT_TRUE(test::exists(dir.file("link")));
                EXPECT_NE(message.find("系统只能打开链接指向的位置"), std::string::npos) << message;
            }
        }
    }
}
