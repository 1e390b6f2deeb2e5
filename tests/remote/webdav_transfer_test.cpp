// Copies, moves and deletes of "webdav://" items in both directions and between servers, with
// their questions and counts, against the tests' apache2 (checked on its disk) and, for hostile
// answers, a scripted server of the tests' own.
#include <gtest/gtest.h>

#include <thread>

#include "fs/copymove_jobs.h"
#include "fs/deleteop.h"
#include "fs/pendingask.h"
#include "fs/fileop_state.h"
#include "fs/file_service.h"
#include "fs/fs_error.h"
#include "fs/itemops.h"
#include "tests/fs/full_volume.h"
#include "tests/fs/remote_barriers.h"
#include "tests/remote/fault_proxy.h"
#include "tests/remote/script_server.h"
#include "tests/remote/webdav_files_fixture.h"

using namespace tarvok;
using namespace tarvok::test;
using nlohmann::json;

namespace {

// Answers the next conflict question of the operation; the question as it was asked.
json answerConflict(EventLog& events, PendingAsks& asks, int64_t opId, const std::string& action, size_t from) {
    json q = events.waitFor("fileOpConflict", from);
    EXPECT_FALSE(q.is_null()) << "no question";
    if (q.is_null()) return q;
    EXPECT_EQ(q["opId"], opId);
    EXPECT_TRUE(asks.answerConflict(opId, action, false));
    return q;
}

}  // namespace

TEST_F(WebDavFilesTest, CopiesAndMovesUpAndDownWithByteProgress) {
    const std::string big = patternBytes(700 * 1024 + 3);
    makeDir(local_->file("up"));
    makeDir(local_->file("up\\sub"));
    makeFile(local_->file("up\\a.txt"), "A");
    makeFile(local_->file("up\\sub\\big.bin"), big);
    makeFile(local_->file("one.txt"), "1");

    auto up = CopyItems({local_->file("up"), local_->file("one.txt")}, path(""));
    ASSERT_TRUE(up) << up.error().message();
    json d = done(*up);
    EXPECT_EQ(d["done"], 2);
    EXPECT_EQ(d["failed"], 0) << d;
    EXPECT_EQ(readText(disk("up/a.txt")), "A");
    EXPECT_TRUE(readText(disk("up/sub/big.bin")) == big);
    EXPECT_EQ(readText(disk("one.txt")), "1");
    auto progress = events_->of("fileOpProgress", *up);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [&](const json& p) {
        return p.value("totalBytes", int64_t(0)) == int64_t(big.size() + 2);
    }));
    EXPECT_TRUE(exists(local_->file("up\\a.txt")));  // a copy leaves its source

    makeDir(local_->file("down"));
    auto down = CopyItems({path("up"), path("one.txt")}, local_->file("down"));
    ASSERT_TRUE(down);
    d = done(*down);
    EXPECT_EQ(d["done"], 2) << d;
    EXPECT_TRUE(readText(local_->file("down\\up\\sub\\big.bin")) == big);
    EXPECT_EQ(readText(local_->file("down\\one.txt")), "1");
    EXPECT_EQ(namesIn(local_->file("down")), (std::vector<std::string>{"one.txt", "up"}));
    // The copy keeps the server's modification time.
    EXPECT_EQ(localFileFacts(local_->file("down\\one.txt"))->mtime, GetProperties(path("one.txt"))->modified);

    // A move takes each item away from where it came once its copy is complete.
    makeFile(local_->file("m.txt"), "M");
    auto mup = MoveItems({local_->file("m.txt")}, path("up"));
    ASSERT_TRUE(mup);
    EXPECT_EQ(done(*mup)["done"], 1);
    EXPECT_FALSE(exists(local_->file("m.txt")));
    EXPECT_EQ(readText(disk("up/m.txt")), "M");
    auto mdown = MoveItems({path("up")}, local_->file("down"));
    ASSERT_TRUE(mdown);
    json answered = answerConflict(*events_, *fs_->asks, *mdown, "replace", 0);
    EXPECT_EQ(answered["isDir"], true);
    d = done(*mdown);
    EXPECT_EQ(d["done"], 1) << d;
    EXPECT_FALSE(exists(disk("up")));
    EXPECT_EQ(readText(local_->file("down\\up\\m.txt")), "M");
    EXPECT_TRUE(readText(local_->file("down\\up\\sub\\big.bin")) == big);
}

// Every change on a server, made through the file system's own entry points, ends the undo history
// with its barrier: Undo stops there and leaves an older local change alone.
TEST_F(WebDavFilesTest, ChangesOnAServerEndTheUndoHistory) {
    makeFile(local_->file("one.txt"), "1");
    makeFile(local_->file("m.txt"), "M");
    makeDir(local_->file("down"));
    auto finished = [&](const Result<int64_t>& id, int items) {
        if (!id) return Status(fail(id.error()));
        json d = done(*id);
        return d["done"] == items ? Status() : Status(fail(d.dump()));
    };
    expectRemoteBarriers(*fs_->locations, *fs_->undo, local_->path(), {
        {"新建文件夹（WebDAV）", [&] { return statusOf(CreateFolder(path(""), "made")); }},
        {"新建文件（WebDAV）", [&] { return statusOf(CreateFileItem(path("made"), "a.txt")); }},
        {"重命名（WebDAV）", [&] { return statusOf(RenameItem(path("made/a.txt"), "b.txt")); }},
        {"复制 1 项（WebDAV）", [&] { return finished(CopyItems({local_->file("one.txt")}, path("made")), 1); }},
        {"移动 1 项（WebDAV）", [&] { return finished(MoveItems({local_->file("m.txt")}, path("made")), 1); }},
        {"复制 2 项（WebDAV）", [&] { return finished(CopyItems({path("made/b.txt"), path("made/m.txt")}, local_->file("down")), 2); }},
        {"移动 1 项（WebDAV）", [&] { return finished(MoveItems({path("made/one.txt")}, local_->file("down")), 1); }},
    });
    EXPECT_EQ(readText(disk("made/b.txt")), "");
    EXPECT_EQ(readText(disk("made/m.txt")), "M");
    EXPECT_EQ(namesIn(local_->file("down")), (std::vector<std::string>{"b.txt", "m.txt", "one.txt"}));
    EXPECT_FALSE(exists(disk("made/one.txt")));
    EXPECT_FALSE(exists(local_->file("m.txt")));
}

TEST_F(WebDavFilesTest, ConflictQuestionsFollowTheAnswers) {
    serverFile("c.txt", "old");
    makeFile(local_->file("c.txt"), "new");
    makeFile(local_->file("d.txt"), "D");

    size_t mark = events_->mark();
    auto renamed = CopyItems({local_->file("c.txt")}, path(""));
    json q = answerConflict(*events_, *fs_->asks, *renamed, "rename", mark);
    EXPECT_EQ(q["canCompare"], true);  // one item: the page may compare
    EXPECT_EQ(q["suggestedName"], "c (2).txt");
    EXPECT_EQ(q["srcSize"], 3);
    EXPECT_EQ(q["dstSize"], 3);
    EXPECT_EQ(done(*renamed)["done"], 1);
    EXPECT_EQ(readText(disk("c (2).txt")), "new");
    EXPECT_EQ(readText(disk("c.txt")), "old");

    mark = events_->mark();
    auto skipped = CopyItems({local_->file("c.txt"), local_->file("d.txt")}, path(""));
    q = answerConflict(*events_, *fs_->asks, *skipped, "skip", mark);
    EXPECT_EQ(q["canCompare"], false);  // two items: never
    json d = done(*skipped);
    EXPECT_EQ(d["skipped"], 1);
    EXPECT_EQ(d["done"], 1);
    EXPECT_EQ(readText(disk("c.txt")), "old");

    mark = events_->mark();
    auto replaced = CopyItems({local_->file("c.txt")}, path(""));
    answerConflict(*events_, *fs_->asks, *replaced, "replace", mark);
    EXPECT_EQ(done(*replaced)["done"], 1);
    EXPECT_EQ(readText(disk("c.txt")), "new");

    // Down: the local file is replaced whole, and nothing else is left in the folder.
    serverFile("c.txt", "server copy");
    mark = events_->mark();
    auto back = CopyItems({path("c.txt")}, local_->path());
    answerConflict(*events_, *fs_->asks, *back, "replace", mark);
    EXPECT_EQ(done(*back)["done"], 1);
    EXPECT_EQ(readText(local_->file("c.txt")), "server copy");
    EXPECT_EQ(namesIn(local_->path()), (std::vector<std::string>{"c.txt", "d.txt"}));

    mark = events_->mark();
    auto canceled = CopyItems({path("c.txt")}, local_->path());
    ASSERT_FALSE(events_->waitFor("fileOpConflict", mark).is_null());
    ASSERT_TRUE(CancelFileOp());  // the window's cancel answers the question
    d = done(*canceled);
    EXPECT_EQ(d["canceled"], true);
    EXPECT_EQ(d["done"], 0);

    // A file and a folder of one name are never replaced by each other.
    makeDir(local_->file("c.txt.d"));
    serverFile("c.txt.d", "file");
    mark = events_->mark();
    auto mismatch = CopyItems({path("c.txt.d")}, local_->path());
    answerConflict(*events_, *fs_->asks, *mismatch, "replace", mark);
    d = done(*mismatch);
    EXPECT_EQ(d["failed"], 1);
    EXPECT_EQ(d["message"], "无法替换：同名项目一个是文件、一个是文件夹");
    EXPECT_TRUE(namesIn(local_->file("c.txt.d")).empty());
}

TEST_F(WebDavFilesTest, AMoveUpKeepsWhatDidNotArrive) {
    ScratchDir outside("davout");
    makeFile(outside.file("secret.txt"), "S");
    makeDir(local_->file("tree"));
    makeFile(local_->file("tree\\a.txt"), "A");
    if (!makeHostLink(local_->file("tree\\link"), outside.path())) GTEST_SKIP() << "no host links here";
    auto moved = MoveItems({local_->file("tree")}, path(""));
    ASSERT_TRUE(moved);
    json d = done(*moved);
    EXPECT_EQ(d["failed"], 1) << d;
    EXPECT_NE(d["message"].get<std::string>().find("不上传链接"), std::string::npos) << d;
    EXPECT_EQ(readText(disk("tree/a.txt")), "A");
    EXPECT_FALSE(exists(disk("tree/link")));
    // The uploaded file left; the link and its folder stayed, and what the link leads to too.
    EXPECT_FALSE(exists(local_->file("tree\\a.txt")));
    EXPECT_TRUE(exists(local_->file("tree\\link")));
    EXPECT_EQ(readText(outside.file("secret.txt")), "S");
}

TEST_F(WebDavFilesTest, AMoveDownDeletesOnTheServerOnlyWhatArrived) {
    // Two levels down, two names that are one name locally: one of them cannot come, so neither
    // that folder nor any folder above it may be deleted on the server whole.
    serverFile("deep/a.txt", "A");
    serverFile("deep/B/b.txt", "B");
    serverFile("deep/B/C/Same.txt", "1");
    serverFile("deep/B/C/same.txt", "2");
    makeDir(local_->file("dst"));
    auto moved = MoveItems({path("deep")}, local_->file("dst"));
    ASSERT_TRUE(moved);
    json d = done(*moved);
    EXPECT_EQ(d["failed"], 1) << d;
    EXPECT_EQ(d["done"], 0) << d;
    EXPECT_NE(d["message"].get<std::string>().find("本地同名"), std::string::npos) << d;
    EXPECT_EQ(readText(local_->file("dst\\deep\\a.txt")), "A");
    EXPECT_EQ(readText(local_->file("dst\\deep\\B\\b.txt")), "B");
    ASSERT_EQ(namesIn(local_->file("dst\\deep\\B\\C")).size(), 1u);
    // What arrived left the server; the name that did not come stayed there, in its folders.
    EXPECT_FALSE(exists(disk("deep/a.txt")));
    EXPECT_FALSE(exists(disk("deep/B/b.txt")));
    EXPECT_EQ(namesIn(disk("deep/B/C")).size(), 1u);
}

TEST_F(WebDavFilesTest, BetweenPlacesOfOneServerAndBetweenTwoServers) {
    // A second record that reaches this folder through the proxy: another server for the client.
    FaultProxy proxy(server().port);
    const std::string other = addServer(proxy.base() + "/open/" + folder_ + "/");
    serverFile("s/x.txt", "x");
    serverFile("s/deep/y.txt", "y");
    ASSERT_TRUE(CreateFolder(path(""), "t"));
    ASSERT_TRUE(CreateFolder(path(""), "u"));
    auto nowhere = CopyItems({path("s")}, path("missing"));
    EXPECT_EQ(done(*nowhere)["message"], "目标文件夹不存在：missing");

    auto same = CopyItems({path("s")}, path("t"));
    ASSERT_TRUE(same);
    EXPECT_EQ(done(*same)["done"], 1);
    EXPECT_EQ(readText(disk("t/s/deep/y.txt")), "y");
    auto own = CopyItems({path("s/x.txt")}, path("s"));
    EXPECT_EQ(done(*own)["done"], 1);
    EXPECT_EQ(readText(disk("s/x (2).txt")), "x");
    auto into = MoveItems({path("s")}, path("s/deep"));
    json d = done(*into);
    EXPECT_EQ(d["failed"], 1);
    EXPECT_EQ(d["message"], "不能将文件夹复制或移动到它自身之内");
    EXPECT_TRUE(exists(disk("s/deep/y.txt")));

    // Within the proxied server, the server itself copies: no byte goes through the program.
    auto within = CopyItems({"webdav://" + other + "/s/x.txt"}, "webdav://" + other + "/t");
    EXPECT_EQ(done(*within)["done"], 1);
    EXPECT_EQ(readText(disk("t/x.txt")), "x");
    auto seen = proxy.methods();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "COPY"), seen.end());
    EXPECT_EQ(std::find(seen.begin(), seen.end(), "GET"), seen.end());

    // Between the two servers the bytes go down and up again; a move then removes the source.
    // Each folder of the tree is made once, not with every file put into it.
    const auto mkcols = [&] { return std::count(seen.begin(), seen.end(), std::string("MKCOL")); };
    const auto mkcolsBefore = mkcols();
    auto across = MoveItems({path("s")}, "webdav://" + other + "/u");
    d = done(*across);
    EXPECT_EQ(d["done"], 1) << d;
    EXPECT_EQ(readText(disk("u/s/deep/y.txt")), "y");
    EXPECT_EQ(readText(disk("u/s/x (2).txt")), "x");
    EXPECT_FALSE(exists(disk("s")));
    seen = proxy.methods();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "PUT"), seen.end());
    EXPECT_EQ(mkcols() - mkcolsBefore, 2);  // "u/s" and "u/s/deep", for three files
}

TEST_F(WebDavFilesTest, DeletesReportWhatTheyDid) {
    serverFile("a.txt", "a");
    serverFile("dir/b.txt", "b");
    auto id = DeleteItems({path("a.txt"), path("dir"), path("gone.txt"), path("")});
    ASSERT_TRUE(id);
    json d = done(*id);
    EXPECT_EQ(d["done"], 3);  // an item the server no longer has counts as deleted
    EXPECT_EQ(d["failed"], 1);
    EXPECT_EQ(d["message"], "不能删除 WebDAV 服务器的根目录");
    EXPECT_FALSE(exists(disk("a.txt")));
    EXPECT_FALSE(exists(disk("dir")));
    EXPECT_TRUE(exists(disk("")));

    // Another operation still running: nothing is deleted, nothing counts as failed, and the
    // message says why.
    serverFile("c.txt", "c");
    FileOpHandle other = fs_->ops->begin("copy", 1);
    auto waiting = PurgeItems({path("c.txt")});
    d = done(*waiting);
    fs_->ops->end(other.id);
    EXPECT_EQ(d["done"], 0);
    EXPECT_EQ(d["failed"], 0);
    EXPECT_EQ(d["canceled"], false);
    EXPECT_EQ(d["message"], "有文件操作正在进行（这些文件可能正被占用），请先取消或等它结束后再删除");
    EXPECT_TRUE(exists(disk("c.txt")));
}

TEST_F(WebDavFilesTest, ADownloadOntoAFullVolumeSaysTheDiskIsFull) {
    FullVolume vol(local_->file("vol"), 1 << 20);
    if (!vol.mounted()) GTEST_SKIP() << "no small volume could be mounted: " << vol.reason();
    const std::string big = patternBytes(2 * 1024 * 1024);
    serverFile("big.bin", big);
    serverFile("dir/small.txt", "S");
    serverFile("dir/big.bin", big);
    // Less room than one piece of a download: the system takes part of it, then nothing more.
    makeFile(vol.file("filler"), std::string(300 * 1024, 'f'));
    auto moved = MoveItems({path("big.bin"), path("dir")}, vol.path());
    ASSERT_TRUE(moved);
    json d = done(*moved);
    EXPECT_EQ(d["done"], 0) << d;
    EXPECT_EQ(d["failed"], 2) << d;
    const std::string diskFull = fsError(ERROR_DISK_FULL).message();
    EXPECT_EQ(d["message"], "无法写入 " + vol.file("big.bin") + ": " + diskFull);
    // Nothing half-written stays; what fitted is whole; the move left the server as it was.
    EXPECT_EQ(namesIn(vol.path()), (std::vector<std::string>{"dir", "filler"}));
    EXPECT_EQ(namesIn(vol.file("dir")), std::vector<std::string>{"small.txt"});
    EXPECT_TRUE(readText(disk("big.bin")) == big);
    EXPECT_TRUE(readText(disk("dir/big.bin")) == big);
    EXPECT_EQ(readText(disk("dir/small.txt")), "S");
}

TEST_F(WebDavFilesTest, ARemoteNameTooLongForALocalFolderSaysSo) {
    // No local folder holds a name of 300 characters, which a server may well have.
    const std::string longName = std::string(296, 'n') + ".txt";
    ScriptServer script([&](const SeenRequest& r, int) {
        if (r.method == "GET") return ScriptServer::reply(200, "OK", "payload");
        if (r.method != "PROPFIND") return ScriptServer::reply(405, "Method Not Allowed");
        const bool file = r.target.ends_with(".txt");
        std::string members = davResponse(r.target, !file, file ? "7" : "");
        if (!file && r.header("depth") != "0")
            members += davResponse(r.target + (r.target.ends_with("/") ? "" : "/") + longName, false, "7") +
                       davResponse(r.target + (r.target.ends_with("/") ? "" : "/") + "short.txt", false, "7");
        return ScriptServer::reply(207, "Multi-Status", davMultistatus(members));
    });
    const std::string remote = addServer(script.base() + "/");
    const std::string tooLong = "名称过长（300 个字符，本地文件夹最多允许 255 个）：" + longName;
    makeDir(local_->file("dst"));
    auto one = CopyItems({"webdav://" + remote + "/" + longName}, local_->file("dst"));
    json d = done(*one);
    EXPECT_EQ(d["failed"], 1) << d;
    EXPECT_EQ(d["message"], tooLong);
    // Inside a folder the others come, and the item says why it did not.
    auto folder = CopyItems({"webdav://" + remote + "/f"}, local_->file("dst"));
    d = done(*folder);
    EXPECT_EQ(d["failed"], 1) << d;
    EXPECT_EQ(d["message"], "部分条目未能传输，已跳过：" + tooLong);
    EXPECT_EQ(namesIn(local_->file("dst")), std::vector<std::string>{"f"});
    EXPECT_EQ(namesIn(local_->file("dst\\f")), std::vector<std::string>{"short.txt"});
    // Opening it through the cache says the same.
    EXPECT_EQ(owner_->openItem("webdav://" + remote + "/" + longName).error().message(), tooLong);
}

TEST_F(WebDavFilesTest, AHostileListingWritesNothingOutsideItsTarget) {
    // Every folder of this server holds the members below; one of them ("d") goes on for ever.
    ScriptServer script([](const SeenRequest& r, int) {
        std::string target = r.target;
        if (r.method == "GET") return ScriptServer::reply(200, "OK", "payload");
        if (r.method != "PROPFIND") return ScriptServer::reply(405, "Method Not Allowed");
        if (r.header("depth") == "0") return ScriptServer::reply(207, "Multi-Status", davMultistatus(davResponse(target, true)));
        if (!target.ends_with("/")) target += "/";
        std::string members = davResponse(target, true);
        for (const char* m : {"a%5Cb.txt", "CON", "c%3Astream.txt", "..", "trail.%20"})
            members += davResponse(target + m, false, "7");
        members += davResponse("/elsewhere/secret.txt", false, "7");  // not a member of this folder
        if (target.starts_with("/deep/")) members = davResponse(target, true) + davResponse(target + "d/", true);
        return ScriptServer::reply(207, "Multi-Status", davMultistatus(members));
    });
    const std::string evil = addServer(script.base() + "/");
    makeDir(local_->file("dst"));
    auto id = CopyItems({"webdav://" + evil + "/evil"}, local_->file("dst"));
    json d = done(*id);
    EXPECT_EQ(d["failed"], 1);  // some members could not come
    EXPECT_EQ(namesIn(local_->path()), std::vector<std::string>{"dst"});
    EXPECT_EQ(namesIn(local_->file("dst")), std::vector<std::string>{"evil"});
    EXPECT_EQ(namesIn(local_->file("dst\\evil")), (std::vector<std::string>{"CON_", "a_b.txt", "c_stream.txt", "trail__"}));
    EXPECT_EQ(readText(local_->file("dst\\evil\\c_stream.txt")), "payload");
    auto listed = ListDir("webdav://" + evil + "/evil");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 4u);  // ".." and the stranger are not shown

    auto deep = CopyItems({"webdav://" + evil + "/deep"}, local_->file("dst"));
    d = done(*deep);
    EXPECT_EQ(d["failed"], 1);
    EXPECT_NE(d["message"].get<std::string>().find("层级过深"), std::string::npos) << d;
}
