// File operations on "extfs://" paths against the test provider (tests/fixtures/fixfs.cpp): a zip
// archive served as a folder (checked by reading the archive back), a location backed by a host
// folder, both copy directions with their questions, linked local folders copied in, a hostile
// listing and one that names the folder itself checked on disk, and the undo history's barrier
// after changes made through the file system's own entry points.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/paths.h"
#include "fs/file_jobs.h"
#include "fs/itemops.h"
#include "fs/undo.h"
#include "plugins/fs_manifests.h"
#include "remote/extfsstore.h"
#include "remote/remote_locations.h"
#include "shell/zip_archive.h"
#include "tests/fs/op_events.h"
#include "tests/fs/remote_barriers.h"
#include "tests/remote/fixfs_plugin.h"
#include "tests/remote/host_links.h"
#include "tests/support/fs_fakes.h"

using namespace std::chrono_literals;
using namespace tarvok;
using nlohmann::json;

namespace {

using test::statusOf;

class ExtFsFilesTest : public ::testing::Test {
protected:
    test::FixFsPlugins plugins;
    std::string base = plugins.scratch().path();
    std::string data = base + "\\data";
    std::string zip = base + "\\arch.zip";
    std::string loc = test::fixfsLocation(data);
    std::vector<std::string> opened;
    std::unique_ptr<test::EventLog> events;
    std::unique_ptr<test::TestFileSystem> fs;
    std::shared_ptr<FsProviderHost> host;
    std::shared_ptr<ExtFsStore> store;

    void SetUp() override {
        plugins.install("fixfs");
        plugins.install("ro", R"({"openExts": ["zip"]})");
        createDirs(data + "\\Beta");
        (void)writeFileAtomic(data + "\\alpha.TXT", "a");
        (void)writeFileAtomic(data + "\\Gamma.txt", "g");
        (void)writeFileAtomic(data + "\\Beta\\inner.txt", "inner");
        createDirs(base + "\\pack\\docs");
        (void)writeFileAtomic(base + "\\pack\\readme.txt", "hello zip");
        (void)writeFileAtomic(base + "\\pack\\docs\\n.md", "# n");
        ASSERT_TRUE(writeZip(base + "\\pack", zip));
        events = std::make_unique<test::EventLog>();
        fs = std::make_unique<test::TestFileSystem>(test::FileSystemParts{events->emitter()});
        FsProviderConfig c;
        auto folders = plugins.folders();
        c.manifestFor = [folders](const std::string& d) { return extfsManifestFor(*folders, d); };
        host = std::make_shared<FsProviderHost>(std::move(c));
        ExtFsDeps d;
        d.providers = host;
        d.locationName = [](const std::string&) { return std::string("My place"); };
        d.cacheRoot = base + "\\cache";
        d.opener = [this](const std::string& p) {
            opened.push_back(p);
            return Status();
        };
        d.fileOps = fs->ops;
        store = std::make_shared<ExtFsStore>(std::move(d));
    }
    // The store's copies, their paths classified as a request's are.
    int64_t copyOut(const std::vector<std::string>& paths, const std::string& dst) {
        return store->copyOutAsync(locationsOf(paths), locationOf(dst));
    }
    int64_t copyIn(const std::vector<std::string>& paths, const std::string& dst) {
        return store->copyInAsync(locationsOf(paths), locationOf(dst));
    }
    std::string at(const std::string& rel) { return extfsJoin("fixfs", loc, rel); }
    std::string inZip(const std::string& rel, const std::string& plugin = "fixfs") { return extfsJoin(plugin, zip, rel); }
    std::map<std::string, std::string> zipOnDisk() {
        std::map<std::string, std::string> out;
        if (auto all = readZip(zip))
            for (auto& e : *all) out[e.name] = e.isDir ? "<dir>" : e.data;
        return out;
    }
    json finish(int64_t id) {
        auto d = events->waitDone(id);
        EXPECT_TRUE(d) << "no fileOpDone";
        return d ? *d : json();
    }
};

TEST_F(ExtFsFilesTest, ListingsAndProperties) {
    auto list = store->listDir(at(""));
    ASSERT_TRUE(list) << list.error().message();
    std::vector<std::string> names;
    for (auto& e : *list) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Beta", "alpha.TXT", "Gamma.txt"}));
    EXPECT_EQ((*list)[1].path, at("alpha.TXT"));
    EXPECT_EQ((*list)[1].extension, "TXT");
    auto root = store->props(inZip(""));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->name, "arch");
    EXPECT_EQ(root->extension, "zip");
    EXPECT_TRUE(root->isDir);
    EXPECT_GT(root->modified, 0);
    EXPECT_EQ(store->props(at(""))->name, "My place");
    auto inner = store->listDir(inZip("pack"));
    ASSERT_TRUE(inner) << inner.error().message();
    ASSERT_EQ(inner->size(), 2u);
    EXPECT_EQ((*inner)[0].name, "docs");
    EXPECT_EQ(store->readBytes(inZip("pack/readme.txt"), 100).value_or(""), "hello zip");
    EXPECT_EQ(store->readBytes(inZip(""), 100).error().message(), "目标是压缩包根");
}

TEST_F(ExtFsFilesTest, ChangesInsideAnArchiveAreWrittenToIt) {
    auto folder = store->createFolder(inZip("pack"), " new ");
    ASSERT_TRUE(folder) << folder.error().message();
    EXPECT_EQ(*folder, inZip("pack/new"));
    EXPECT_EQ(store->createFolder(inZip("pack"), "new").error().message(), "已存在同名项目");
    ASSERT_TRUE(store->createFile(inZip("pack/new"), "empty.txt"));
    EXPECT_EQ(store->createFile(inZip("pack/new"), "empty.txt").error().message(), "已存在同名项目");
    auto renamed = store->renameItem(inZip("pack/readme.txt"), "READ.txt");
    ASSERT_TRUE(renamed) << renamed.error().message();
    EXPECT_EQ(*renamed, inZip("pack/READ.txt"));
    auto disk = zipOnDisk();
    EXPECT_EQ(disk["pack/READ.txt"], "hello zip");
    EXPECT_EQ(disk.count("pack/readme.txt"), 0u);
    EXPECT_EQ(disk["pack/new/empty.txt"], "");
    struct Bad {
        std::string name, error;
    };
    for (const Bad& b : std::vector<Bad>{{"  ", "非法名称："}, {"..", "非法名称：.."}, {"a/b", "非法名称：a/b"},
                                         {std::string(50, 'x') + "/", "非法名称：" + std::string(40, 'x') + "…"}})
        EXPECT_EQ(store->createFolder(inZip("pack"), b.name).error().message(), b.error);
    EXPECT_EQ(store->renameItem(inZip(""), "x").error().message(), "位置根目录不可重命名");
    EXPECT_EQ(store->createFolder(inZip("pack", "ro"), "n").error().message(), errReadOnlyLocation.message());
    // Deleting: a root fails and the job goes on with the next path.
    auto id = store->deleteAsync("delete", {inZip(""), inZip("pack/docs")});
    json d = finish(id);
    EXPECT_EQ(d["done"], 1);
    EXPECT_EQ(d["failed"], 1);
    EXPECT_EQ(d["message"], "位置根目录不可删除");
    EXPECT_EQ(zipOnDisk().count("pack/docs/n.md"), 0u);
}

TEST_F(ExtFsFilesTest, OpeningGoesThroughACacheThatFollowsTheFile) {
    ASSERT_TRUE(store->openFile(inZip("")));
    EXPECT_EQ(opened.back(), zip);
    EXPECT_EQ(store->openFile(at("")).error().message(), "位置根目录请在列表中浏览");
    ASSERT_TRUE(store->openFile(at("Beta/inner.txt")));
    const std::string cached = opened.back();
    EXPECT_EQ(test::readText(cached), "inner");
    EXPECT_TRUE(cached.starts_with(base + "\\cache\\fixfs\\"));
    // An unchanged file is not read again (a provider that dies on "open" does not matter).
    plugins.setMode("fixfs", "die open");
    ASSERT_TRUE(store->openFile(at("Beta/inner.txt")));
    plugins.setMode("fixfs", "");
    // A changed file is.
    (void)writeFileAtomic(data + "\\Beta\\inner.txt", "changed!");
    ASSERT_TRUE(store->openFile(at("Beta/inner.txt")));
    EXPECT_EQ(test::readText(opened.back()), "changed!");
    EXPECT_EQ(store->cachePath("fixfs", "tok", "../../x").error().message(), "非法的缓存路径");
}

TEST_F(ExtFsFilesTest, CopyingOutOfAnArchiveAndIntoALocation) {
    const std::string out = base + "\\out";
    createDirs(out);
    json d = finish(copyOut({inZip("pack"), inZip("pack/readme.txt")}, out));
    EXPECT_EQ(d["done"], 2) << d;
    EXPECT_EQ(test::readText(out + "\\pack\\docs\\n.md"), "# n");
    EXPECT_EQ(test::readText(out + "\\readme.txt"), "hello zip");
    // Into the location, with a name that is taken: the suggestion is a bare free name.
    (void)writeFileAtomic(data + "\\Beta\\readme.txt", "old");
    (void)writeFileAtomic(data + "\\Beta\\readme (2).txt", "old2");
    size_t seen = 0;
    const int64_t id = copyIn({out + "\\readme.txt"}, at("Beta"));
    json q = events->answerConflict(*fs->asks, seen, "rename", false);
    EXPECT_EQ(q["suggestedName"], "readme (3).txt");
    d = finish(id);
    EXPECT_EQ(d["done"], 1) << d;
    EXPECT_EQ(test::readText(data + "\\Beta\\readme (3).txt"), "hello zip");
    EXPECT_EQ(test::readText(data + "\\Beta\\readme.txt"), "old");
    // A folder whose "mkdir" answers "已存在" goes on with its contents.
    createDirs(data + "\\pack\\docs");
    plugins.setMode("fixfs", "exists mkdir");
    const int64_t merge = copyIn({out + "\\pack"}, at(""));
    events->answerConflict(*fs->asks, seen, "replace", false);
    d = finish(merge);
    plugins.setMode("fixfs", "");
    EXPECT_EQ(d["done"], 1) << d;
    EXPECT_EQ(test::readText(data + "\\pack\\docs\\n.md"), "# n");
    // A read-only plug-in refuses every item; a copy between two plug-in locations is refused.
    d = finish(copyIn({out + "\\readme.txt", out + "\\pack"}, inZip("", "ro")));
    EXPECT_EQ(d["failed"], 2);
    EXPECT_EQ(d["message"], errReadOnlyLocation.message());
    d = finish(copyIn({inZip("pack/readme.txt")}, at("")));
    EXPECT_EQ(d["failed"], 1);
}

TEST_F(ExtFsFilesTest, AHostileListingStaysInsideTheTarget) {
    const std::string out = base + "\\out\\in";
    createDirs(out);
    plugins.setMode("fixfs", "hostile list");
    json d = finish(copyOut({at("Beta")}, out));
    plugins.setMode("fixfs", "");
    EXPECT_EQ(d["failed"], 1) << d;  // reported, not silently dropped
    for (const char* outside : {"\\out\\escape.txt", "\\out\\up.txt", "\\out\\back.txt", "\\escape.txt", "\\abs.txt"})
        EXPECT_FALSE(pathExists(base + outside)) << outside;
    EXPECT_FALSE(pathExists("C:\\abs.txt"));
    EXPECT_EQ(test::readText(out + "\\Beta\\ok.txt"), "evil");
    EXPECT_TRUE(pathExists(out + "\\Beta\\CON_"));
    EXPECT_FALSE(pathExists(out + "\\Beta\\ok.txt:stream"));
    // The folder that contains itself is walked to a bounded depth.
    std::string deep = out + "\\Beta";
    int levels = 0;
    while (isDirectory(deep + "\\deep")) {
        deep += "\\deep";
        ++levels;
    }
    EXPECT_GT(levels, 0);
    EXPECT_LE(levels, kExtFsMaxTreeDepth);
}

TEST_F(ExtFsFilesTest, AListingLeavesOutTheFolderItselfAndItsParent) {
    plugins.setMode("fixfs", "selfrefs list");
    auto list = store->listDir(at("Beta"));
    ASSERT_TRUE(list) << list.error().message();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].name, "inner.txt");
    // Copied out, the folder holds its members once, and nothing counts as failed.
    const std::string out = base + "\\out";
    createDirs(out);
    json d = finish(copyOut({at("")}, out));
    plugins.setMode("fixfs", "");
    EXPECT_EQ(d["done"], 1) << d;
    EXPECT_EQ(d["failed"], 0) << d;
    EXPECT_EQ(test::readText(out + "\\data\\Beta\\inner.txt"), "inner");
    EXPECT_EQ(test::namesIn(out + "\\data"), (std::vector<std::string>{"Beta", "Gamma.txt", "alpha.TXT"}));
}

TEST_F(ExtFsFilesTest, LinkedLocalFoldersAreCopiedInWithWhatTheyHold) {
    const std::string src = base + "\\src", elsewhere = base + "\\elsewhere";
    createDirs(src);
    createDirs(elsewhere + "\\deeper");
    (void)writeFileAtomic(src + "\\own.txt", "own");
    (void)writeFileAtomic(elsewhere + "\\far.txt", "far");
    (void)writeFileAtomic(elsewhere + "\\deeper\\d.txt", "d");
    ASSERT_TRUE(test::makeSymbolicLink(elsewhere, src + "\\linked", true));
    ASSERT_TRUE(test::showsAsReparsePoint(src + "\\linked"));
    // A link back to the folder being copied: the copy stops there instead of going round.
    const std::string loop = base + "\\loop";
    createDirs(loop);
    (void)writeFileAtomic(loop + "\\x.txt", "x");
    ASSERT_TRUE(test::makeSymbolicLink(loop, loop + "\\back", true));

    json d = finish(copyIn({src, loop}, at("")));
    EXPECT_EQ(d["done"], 1) << d;
    EXPECT_EQ(d["failed"], 1) << d;
    EXPECT_EQ(d["message"], "文件夹链接指向正在上传的上层文件夹，已停止：" + loop + "\\back") << d;
    EXPECT_EQ(test::readText(data + "\\src\\own.txt"), "own");
    EXPECT_EQ(test::readText(data + "\\src\\linked\\far.txt"), "far");
    EXPECT_EQ(test::readText(data + "\\src\\linked\\deeper\\d.txt"), "d");
    EXPECT_FALSE(test::showsAsReparsePoint(data + "\\src\\linked"));
    EXPECT_FALSE(pathExists(data + "\\loop\\back"));
}

TEST_F(ExtFsFilesTest, ACancelEndsAJobWhoseProviderKeepsItWaiting) {
    (void)writeFileAtomic(base + "\\up.txt", "up");
    const std::string out = base + "\\out";
    createDirs(out);
    struct Case {
        const char* mode;
        std::function<int64_t()> start;
        std::string notWritten;
    };
    const std::vector<Case> cases = {
        {"slow put 1 3600", [&] { return copyIn({base + "\\up.txt"}, at("")); }, data + "\\up.txt"},
        {"hang open", [&] { return copyOut({at("Gamma.txt")}, out); }, out + "\\Gamma.txt"},
    };
    size_t waited = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        plugins.setMode("fixfs", c.mode);
        const int64_t id = c.start();
        ASSERT_TRUE(plugins.waitForWaiting("fixfs", ++waited));
        fs->ops->requestCancelAll();
        json d = finish(id);
        EXPECT_EQ(d["canceled"], true) << d;
        EXPECT_EQ(d["done"], 0) << d;
        EXPECT_FALSE(pathExists(c.notWritten));
        plugins.setMode("fixfs", "");
    }
}

TEST_F(ExtFsFilesTest, ChangesInALocationEndTheUndoHistory) {
    fs->own(LocationKind::ExtFs, pluginLocationOwner(store, fs->ops, fs->undo));
    const std::string local = base + "\\local";
    createDirs(local);
    (void)writeFileAtomic(local + "\\one.txt", "1");
    const std::string out = base + "\\copied";
    createDirs(out);
    auto copyAndWait = [&](const std::vector<std::string>& paths, const std::string& dst) {
        auto id = fs->jobs->copyItems(locationsOf(paths), locationOf(dst));
        if (!id) return Status(fail(id.error()));
        json d = finish(*id);
        return d["done"] == int(paths.size()) ? Status() : Status(fail(d.dump()));
    };
    test::expectRemoteBarriers(*fs->locations, *fs->undo, local, {
        {"新建文件夹（位置型插件）", [&] { return statusOf(CreateFolder(*fs->locations, *fs->undo, at(""), "made")); }},
        {"新建文件（位置型插件）", [&] { return statusOf(CreateFileItem(*fs->locations, *fs->undo, at(""), "made.txt")); }},
        {"重命名（FTP 等位置型插件）", [&] { return statusOf(RenameItem(*fs->locations, *fs->undo, at("made.txt"), "renamed.txt")); }},
        {"复制 1 项（位置型插件）", [&] { return copyAndWait({local + "\\one.txt"}, at("Beta")); }},
        {"复制 2 项（位置型插件）", [&] { return copyAndWait({at("Gamma.txt"), at("Beta")}, out); }},
    });
    EXPECT_EQ(test::readText(data + "\\Beta\\one.txt"), "1");
    EXPECT_EQ(test::readText(out + "\\Beta\\inner.txt"), "inner");
    // A move is refused before anything changes: the history stays as it was.
    ASSERT_TRUE(RenameItem(*fs->locations, *fs->undo, local + "\\one.txt", "three.txt"));
    auto moved = fs->jobs->moveItems(locationsOf({local + "\\three.txt"}), locationOf(at("")));
    ASSERT_TRUE(moved);
    EXPECT_EQ(finish(*moved)["failed"], 1);
    EXPECT_EQ(fs->undo->state()["top"]["label"], "重命名 three.txt");
}

}  // namespace
