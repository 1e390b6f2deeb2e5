// Device file operations through the host-mirror executor on the fixture's folder: batch copies
// and moves in both directions with conflict questions answered as the page would, skips, cancel,
// a device that goes away in the middle, deletes, renames, creates and the single copy; the jobs'
// events and the disk state afterwards, and the apartment the executor is called in.
#include <gtest/gtest.h>

#include <objbase.h>

#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/copymove_jobs.h"
#include "fs/deleteop.h"
#include "fs/entry.h"
#include "fs/pendingask.h"
#include "fs/fileop_state.h"
#include "fs/undo.h"
#include "tests/fixtures/devfolder/devfolder_fixture.h"
#include "tests/fs/op_events.h"
#include "tests/fs/remote_barriers.h"
#include "tests/support/test_files.h"
#include "tests/transfer/device_bed.h"
#include "tests/standins/host_mirror_windows.h"

using namespace tarvok;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Wraps the host-mirror executor: records the apartment of each call, and from a given request on
// answers as a device that was unplugged.
class WatchedOps final : public DeviceFileOps {
public:
    explicit WatchedOps(std::shared_ptr<DeviceFileOps> inner) : inner_(std::move(inner)) {}
    Status transfer(const std::string& op, const DeviceOpItem& item, const DeviceOpItem& dst, const std::string& name) override {
        if (Status st = note(); !st) return st;
        return inner_->transfer(op, item, dst, name);
    }
    Status remove(IShellItem* item) override {
        if (Status st = note(); !st) return st;
        wchar_t* name = nullptr;
        if (SUCCEEDED(item->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &name)) && name) {
            std::lock_guard lock(mu);
            removed.push_back(toUtf8(name));
            CoTaskMemFree(name);
        }
        if (recordOnly) return {};
        return inner_->remove(item);
    }
    Status rename(IShellItem* item, const std::string& n) override {
        if (Status st = note(); !st) return st;
        return inner_->rename(item, n);
    }
    Status newItem(IShellItem* folder, const std::string& n, bool d) override {
        if (Status st = note(); !st) return st;
        return inner_->newItem(folder, n, d);
    }
    std::atomic<int> calls{0};
    std::atomic<int> nonSta{0};
    std::atomic<int> goneFrom{0};  // 1-based request from which the device is gone; 0: never
    std::atomic<bool> recordOnly{false};  // deletes are recorded, not done
    std::mutex mu;
    std::vector<std::string> removed;  // desktop parsing names of the items deleted

private:
    Status note() {
        APTTYPE type{};
        APTTYPEQUALIFIER q{};
        if (FAILED(CoGetApartmentType(&type, &q)) || (type != APTTYPE_STA && type != APTTYPE_MAINSTA)) ++nonSta;
        const int n = ++calls;
        if (goneFrom && n >= goneFrom) return fail("执行失败：The device is not connected.");
        return {};
    }
    std::shared_ptr<DeviceFileOps> inner_;
};

struct Bed {
    std::shared_ptr<WatchedOps> ops;
    test::EventLog events;
    test::DeviceBed bed;
    test::ScratchDir local{"devlocal"};
    Bed()
        : bed({"操作夹具",
               [this](DeviceDeps& d) {
                   ops = std::make_shared<WatchedOps>(d.ops);
                   d.ops = ops;
               },
               events.emitter()}) {}
    // The page's paste and delete methods of the bed's file system.
    Result<int64_t> CopyItems(const std::vector<std::string>& paths, const std::string& dst) {
        return bed.fs().jobs->copyItems(locationsOf(paths), locationOf(dst));
    }
    Result<int64_t> MoveItems(const std::vector<std::string>& paths, const std::string& dst) {
        return bed.fs().jobs->moveItems(locationsOf(paths), locationOf(dst));
    }
    Result<int64_t> DeleteItems(const std::vector<std::string>& paths) { return bed.fs().jobs->deleteItems(paths); }
    UndoHistory& undo() { return *bed.fs().undo; }
};

// A date of a device file, in Unix seconds, and a file's own last-write time in the same.
constexpr int64_t kDeviceFileTime = 1'000'000'000;  // 2001-09-09
bool setWriteSeconds(const std::string& path, int64_t seconds) {
    const uint64_t ticks = fileTimeFromUnixSeconds(seconds);
    const FILETIME t{DWORD(ticks), DWORD(ticks >> 32)};
    HANDLE h = CreateFileW(toWide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = SetFileTime(h, nullptr, nullptr, &t);
    CloseHandle(h);
    return ok;
}
int64_t writeSeconds(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    if (!GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &d)) return -1;
    return unixSecondsFromFileTime((uint64_t(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime);
}

json answer(Bed& b, size_t& seen, const std::string& action) {
    return b.events.answerConflict(*b.bed.fs().asks, seen, action, false);
}

}  // namespace

TEST(DeviceTransfer, CopyOffTheDeviceAnswersEachConflict) {
    struct Case {
        const char* action;
        std::vector<std::string> names;  // in the local folder afterwards
        std::string upper;               // A.TXT's content afterwards
        int done, skipped;
    } cases[] = {
        {"rename", {"A.TXT", "a (2).txt"}, "old", 1, 0},
        {"skip", {"A.TXT"}, "old", 0, 1},
        {"replace", {"A.TXT"}, "device", 1, 0},  // the file system keeps the name it had
    };
    for (const auto& c : cases) {
        Bed b;
        b.bed.write("a.txt", "device");
        ASSERT_TRUE(setWriteSeconds(b.bed.host("a.txt"), kDeviceFileTime));
        ASSERT_TRUE(writeFileAtomic(b.local.file("A.TXT"), "old"));
        auto id = b.CopyItems({b.bed.dev("a.txt")}, b.local.path());
        ASSERT_TRUE(id);
        size_t seen = 0;
        json q = answer(b, seen, c.action);
        EXPECT_EQ(q["suggestedName"], "a (2).txt");
        EXPECT_EQ(q["name"], "a.txt");
        EXPECT_EQ(q["index"], 1);
        EXPECT_EQ(q["canCompare"], true);
        EXPECT_EQ(q["srcSize"], 6);
        EXPECT_EQ(q["dstSize"], 3);
        auto done = b.events.waitDone(*id);
        ASSERT_TRUE(done);
        EXPECT_EQ((*done)["done"], c.done) << c.action;
        EXPECT_EQ((*done)["skipped"], c.skipped) << c.action;
        EXPECT_EQ((*done)["op"], "copy");
        EXPECT_EQ(test::namesIn(b.local.path()), c.names) << c.action;
        EXPECT_EQ(test::readText(b.local.file("A.TXT")), c.upper) << c.action;
        if (std::string(c.action) == "rename") {
            EXPECT_EQ(test::readText(b.local.file("a (2).txt")), "device");
            EXPECT_EQ(writeSeconds(b.local.file("a (2).txt")), kDeviceFileTime);  // the copy keeps the date
        }
        EXPECT_TRUE(test::exists(b.bed.host("a.txt")));  // a copy keeps its source
        EXPECT_EQ(b.ops->nonSta, 0);
    }
}

TEST(DeviceTransfer, PasteOntoTheDeviceWithProgressAndTwoSourcesOfOneName) {
    Bed b;
    b.bed.mkdir("DCIM");
    test::ScratchDir other("devother");
    ASSERT_TRUE(writeFileAtomic(b.local.file("p.jpg"), std::string(300, 'p')));
    ASSERT_TRUE(writeFileAtomic(other.file("p.jpg"), "second"));
    createDirs(b.local.file("album"));
    ASSERT_TRUE(writeFileAtomic(b.local.file("album\\1.jpg"), "1"));
    ASSERT_TRUE(writeFileAtomic(b.local.file("earlier.txt"), "e"));
    b.undo().recordCreated("copy", "复制 earlier.txt", {b.local.file("earlier.txt")}, {b.local.path()});
    auto id = b.CopyItems({b.local.file("p.jpg"), b.local.file("album"), other.file("p.jpg")}, b.bed.dev("DCIM"));
    ASSERT_TRUE(id);
    // Nothing done on a device can be undone: the history ends with the paste.
    auto undo = b.undo().state();
    EXPECT_EQ(undo["count"], 1);
    EXPECT_EQ(undo["top"]["label"], "复制 3 项（便携设备）");
    EXPECT_EQ(undo["top"]["undoable"], false);
    EXPECT_EQ(undo["top"]["why"], kRemoteUndoReason);
    size_t seen = 0;
    json q = answer(b, seen, "rename");  // the second p.jpg meets the first one's name
    EXPECT_EQ(q["index"], 3);
    EXPECT_EQ(q["canCompare"], false);
    auto done = b.events.waitDone(*id);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["done"], 3);
    EXPECT_EQ((*done)["failed"], 0);
    EXPECT_EQ(test::readText(b.bed.host("DCIM/p.jpg")).size(), 300u);
    EXPECT_EQ(test::readText(b.bed.host("DCIM/p (2).jpg")), "second");
    EXPECT_EQ(test::readText(b.bed.host("DCIM/album/1.jpg")), "1");
    // Progress names each item with its size, marked indeterminate, and counts the items done.
    bool sized = false;
    for (const auto& p : b.events.of("fileOpProgress", *id))
        if (p.value("curFile", "") == "p.jpg" && p.value("curFileSize", 0) == 300 && p.value("indeterminate", false)) sized = true;
    EXPECT_TRUE(sized);
    auto last = b.events.of("fileOpProgress", *id).back();
    EXPECT_EQ(last["current"], 3);
}

// A job looks each source up in the folder the previous one was found in only when it is the
// same folder: sources that alternate between two folders, both of them known already, and a name
// present in both with sizes of their own, each copied from its own folder and announced with its
// own size.
TEST(DeviceTransfer, SourcesFromTwoFoldersEachComeFromTheirOwn) {
    Bed b;
    b.bed.mkdir("A");
    b.bed.mkdir("B");
    b.bed.write("A/one.txt", "a1");
    b.bed.write("A/two.txt", "a2 longer");
    b.bed.write("A/three.txt", "a3");
    b.bed.write("B/two.txt", "b2");
    ASSERT_TRUE(b.bed.devices().listDir(b.bed.dev("A")));
    ASSERT_TRUE(b.bed.devices().listDir(b.bed.dev("B")));
    auto id = b.CopyItems({b.bed.dev("A/one.txt"), b.bed.dev("B/two.txt"), b.bed.dev("A/three.txt")}, b.local.path());
    ASSERT_TRUE(id);
    auto done = b.events.waitDone(*id);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["done"], 3);
    EXPECT_EQ((*done)["failed"], 0);
    EXPECT_EQ(test::readText(b.local.file("one.txt")), "a1");
    EXPECT_EQ(test::readText(b.local.file("two.txt")), "b2");
    EXPECT_EQ(test::readText(b.local.file("three.txt")), "a3");
    std::vector<int64_t> twoSizes;
    for (const auto& p : b.events.of("fileOpProgress", *id))
        if (p.value("curFile", "") == "two.txt") twoSizes.push_back(p.value("curFileSize", int64_t(-1)));
    EXPECT_EQ(twoSizes, std::vector<int64_t>{2});
}

// A job with many sources in one folder finds their names in one listing of it: the full name of
// a file whose display name lacks its extension, of two names that differ in letter case alone
// the one spelled as asked (each of the two, in a job of its own), a name asked in another letter
// case that only that case matches, and a name the folder lacks failing alone.
TEST(DeviceTransfer, ManySourcesOfOneFolderAreFoundInItsListing) {
    Bed b;
    std::vector<std::string> sources;
    for (int i = 0; i < 8; ++i) {
        const std::string n = std::to_string(i) + ".txt";
        b.bed.write("DCIM/" + n, "file " + n);
        sources.push_back(b.bed.dev("DCIM/" + n));
    }
    b.bed.write("DCIM/a.txt", "lower");
    b.bed.writeCaseTwin("DCIM/A.txt", "upper");
    b.bed.write("DCIM/Only.txt", "only");
    b.bed.fixture().setDword(test::devfolder::kValHideExt, 1);
    ASSERT_TRUE(b.bed.devices().listDir(b.bed.dev("DCIM")));
    for (const auto& [twin, content] : {std::pair{"A.txt", "upper"}, std::pair{"a.txt", "lower"}}) {
        SCOPED_TRACE(twin);
        test::ScratchDir local("devlisted");
        auto job = sources;
        for (const char* n : {twin, "only.TXT", "missing.txt"}) job.push_back(b.bed.dev(std::string("DCIM/") + n));
        auto id = b.CopyItems(job, local.path());
        ASSERT_TRUE(id);
        auto done = b.events.waitDone(*id);
        ASSERT_TRUE(done);
        EXPECT_EQ((*done)["done"], 10);
        EXPECT_EQ((*done)["failed"], 1);
        EXPECT_EQ((*done)["message"], "无法打开设备条目「missing.txt」：设备中找不到「missing.txt」");
        for (int i = 0; i < 8; ++i) {
            const std::string n = std::to_string(i) + ".txt";
            EXPECT_EQ(test::readText(local.file(n)), "file " + n);
        }
        EXPECT_EQ(test::readText(local.file(twin)), content);
        EXPECT_EQ(test::readText(local.file("only.TXT")), "only");
    }
}

TEST(DeviceTransfer, MovesSkipTheirOwnFolderAndRefuseRootsAndWebDav) {
    Bed b;
    b.bed.write("DCIM/m.txt", "move me");
    b.bed.write("DCIM/stay.txt", "stay");
    auto id = b.MoveItems({b.bed.dev("DCIM/m.txt"), b.bed.root()}, b.local.path());
    ASSERT_TRUE(id);
    auto done = b.events.waitDone(*id);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["done"], 1);
    EXPECT_EQ((*done)["failed"], 1);
    EXPECT_EQ((*done)["message"], "设备根目录不能作为来源");
    EXPECT_FALSE(test::exists(b.bed.host("DCIM/m.txt")));
    EXPECT_EQ(test::readText(b.local.file("m.txt")), "move me");
    // Between a WebDAV server and a device nothing is copied directly.
    auto web = b.CopyItems({"webdav://0001/x.txt"}, b.bed.dev("DCIM"));
    ASSERT_TRUE(web) << web.error().message();
    done = b.events.waitDone(*web);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["failed"], 1);
    EXPECT_EQ((*done)["message"], "暂不支持在压缩包 / FTP / WebDAV 与设备之间直接传输（请先复制到本地）");

    // Moving into the folder that holds it: skipped without a question; a copy there asks.
    auto again = b.MoveItems({b.bed.dev("DCIM/stay.txt")}, b.bed.dev("DCIM"));
    ASSERT_TRUE(again);
    done = b.events.waitDone(*again);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["skipped"], 1);
    EXPECT_TRUE(b.events.of("fileOpConflict", *again).empty());
    auto copy = b.CopyItems({b.bed.dev("DCIM/stay.txt")}, b.bed.dev("DCIM"));
    ASSERT_TRUE(copy);
    ASSERT_TRUE(b.events.waitFor("fileOpConflict", [&](const json& q) { return q["opId"] == *copy; }));
    ASSERT_TRUE(b.bed.fs().ops->cancelAll());  // the window's cancel answers the waiting question
    done = b.events.waitDone(*copy);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["canceled"], true);
    EXPECT_EQ(test::namesIn(b.bed.host("DCIM")), (std::vector<std::string>{"stay.txt"}));
}

TEST(DeviceTransfer, ADeviceThatGoesAwayEndsTheJob) {
    Bed b;
    for (const char* n : {"1.txt", "2.txt", "3.txt", "4.txt"}) b.bed.write(n, n);
    b.ops->goneFrom = 2;
    auto id = b.CopyItems({b.bed.dev("1.txt"), b.bed.dev("2.txt"), b.bed.dev("3.txt"), b.bed.dev("4.txt")}, b.local.path());
    ASSERT_TRUE(id);
    auto done = b.events.waitDone(*id);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["done"], 1);
    EXPECT_EQ((*done)["failed"], 1);
    EXPECT_LT((*done)["done"].get<int>() + (*done)["failed"].get<int>() + (*done)["skipped"].get<int>(), 4);
    EXPECT_EQ((*done)["message"], "执行失败：The device is not connected.");
    EXPECT_EQ(test::namesIn(b.local.path()), (std::vector<std::string>{"1.txt"}));
}

TEST(DeviceDelete, RemovesForGoodAndRefusesTheRoot) {
    Bed b;
    b.bed.write("gone.txt", "x");
    b.bed.write("keep.txt", "k");
    b.bed.write("DCIM/x.jpg", "x");
    auto id = b.DeleteItems({b.bed.dev("gone.txt"), b.bed.root(), b.bed.dev("DCIM")});
    ASSERT_TRUE(id);
    auto done = b.events.waitDone(*id);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["op"], "purge");
    EXPECT_EQ((*done)["done"], 2);
    EXPECT_EQ((*done)["failed"], 1);
    EXPECT_EQ((*done)["message"], "设备根目录不能删除");
    EXPECT_EQ(test::namesIn(b.bed.host("")), (std::vector<std::string>{"keep.txt"}));
    EXPECT_EQ(b.ops->nonSta, 0);
}

// Of two names that differ in letter case alone, the delete reaches the one named, also when the
// device's names are found by enumeration (the host's file calls cannot tell the two apart, so
// the request is recorded here).
TEST(DeviceDelete, TheItemOfExactlyThatNameIsTheOneDeleted) {
    Bed b;
    b.bed.write("a.txt", "lower");
    b.bed.writeCaseTwin("A.txt", "upper");
    b.bed.fixture().setDword(test::devfolder::kValNoParse, 1);
    b.ops->recordOnly = true;
    for (const char* name : {"A.txt", "a.txt"}) {
        auto id = b.DeleteItems({b.bed.dev(name)});
        ASSERT_TRUE(id);
        auto done = b.events.waitDone(*id);
        ASSERT_TRUE(done);
        EXPECT_EQ((*done)["done"], 1);
    }
    std::lock_guard lock(b.ops->mu);
    ASSERT_EQ(b.ops->removed.size(), 2u);
    EXPECT_TRUE(b.ops->removed[0].ends_with("\\A.txt")) << b.ops->removed[0];
    EXPECT_TRUE(b.ops->removed[1].ends_with("\\a.txt")) << b.ops->removed[1];
}

TEST(DeviceItems, RenameCreateAndSingleCopy) {
    Bed b;
    b.bed.write("a.txt", "a");
    b.bed.write("b.txt", "b");
    b.bed.mkdir("DCIM");
    Devices& d = b.bed.devices();

    auto same = d.rename(b.bed.dev("a.txt"), "a.txt");
    ASSERT_TRUE(same);
    EXPECT_EQ(b.ops->calls, 0);  // nothing asked of the device
    auto taken = d.rename(b.bed.dev("a.txt"), "B.TXT");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message(), "已存在同名项目");
    auto bad = d.rename(b.bed.dev("a.txt"), "a/b");
    ASSERT_FALSE(bad);
    auto root = d.rename(b.bed.root(), "x");
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().message(), "设备根目录不能重命名");
    auto caseOnly = d.rename(b.bed.dev("a.txt"), " A.txt ");
    ASSERT_TRUE(caseOnly) << caseOnly.error().message();
    EXPECT_EQ(*caseOnly, b.bed.dev("A.txt"));
    EXPECT_EQ(test::namesIn(b.bed.host("")), (std::vector<std::string>{"A.txt", "DCIM", "b.txt"}));

    auto file = d.createFile(b.bed.root(), "b.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, b.bed.dev("b (2).txt"));
    EXPECT_TRUE(test::exists(b.bed.host("b (2).txt")));
    auto folder = d.createFolder(b.bed.root(), "dcim");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "已存在同名项目");
    auto fresh = d.createFolder(b.bed.dev("DCIM"), "新建文件夹");
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(isDirectory(b.bed.host("DCIM/新建文件夹")));

    // The single copy never asks: a taken name gets the free one.
    ASSERT_TRUE(writeFileAtomic(b.local.file("b.txt"), "local"));
    b.undo().clear();
    auto one = b.bed.fs().jobs->copyItem(b.bed.dev("b.txt"), b.local.path());
    ASSERT_TRUE(one) << one.error().message();
    EXPECT_EQ(b.undo().state()["top"]["label"], "复制到/自便携设备");
    EXPECT_EQ(b.undo().state()["top"]["undoable"], false);
    EXPECT_EQ(*one, joinPath(b.local.path(), "b (2).txt"));
    EXPECT_EQ(test::readText(*one), "b");
    auto rootCopy = b.bed.fs().jobs->copyItem(b.bed.root(), b.local.path());
    ASSERT_FALSE(rootCopy);
    EXPECT_EQ(rootCopy.error().message(), "设备根目录不能作为来源");
    EXPECT_EQ(b.ops->nonSta, 0);
}

// Every change on a device, made through the file system's own entry points, ends the undo history
// with its barrier: Undo stops there and leaves an older local change alone.
TEST(DeviceItems, EveryChangeEndsTheUndoHistory) {
    Bed b;
    b.bed.write("a.txt", "a");
    b.bed.mkdir("DCIM");
    ASSERT_TRUE(writeFileAtomic(b.local.file("up.txt"), "up"));
    auto finished = [&](const Result<int64_t>& id) {
        if (!id) return Status(fail(id.error()));
        auto done = b.events.waitDone(*id);
        return done && (*done)["done"] == 1 ? Status() : Status(fail(done ? done->dump() : "no end"));
    };
    const LocationOwners& owners = *b.bed.fs().locations;
    FileJobs& jobs = *b.bed.fs().jobs;
    test::expectRemoteBarriers(owners, b.undo(), b.local.path(), {
        {"新建文件夹（便携设备）", [&] { return test::statusOf(CreateFolder(owners, b.undo(), b.bed.root(), "made")); }},
        {"新建文件（便携设备）", [&] { return test::statusOf(CreateFileItem(owners, b.undo(), b.bed.root(), "made.txt")); }},
        {"重命名（便携设备）", [&] { return test::statusOf(RenameItem(owners, b.undo(), b.bed.dev("made.txt"), "renamed.txt")); }},
        {"复制 1 项（便携设备）", [&] { return finished(b.CopyItems({b.bed.dev("a.txt")}, b.local.path())); }},
        {"移动 1 项（便携设备）", [&] { return finished(b.MoveItems({b.local.file("up.txt")}, b.bed.dev("DCIM"))); }},
        {"复制到/自便携设备", [&] { return test::statusOf(jobs.copyItem(b.bed.dev("DCIM/up.txt"), b.local.path())); }},
        {"移动到/自便携设备", [&] { return test::statusOf(jobs.moveItem(b.bed.dev("renamed.txt"), b.local.path())); }},
    });
    EXPECT_TRUE(isDirectory(b.bed.host("made")));
    EXPECT_EQ(test::readText(b.local.file("a.txt")), "a");
    EXPECT_EQ(test::readText(b.bed.host("DCIM/up.txt")), "up");
    EXPECT_EQ(test::readText(b.local.file("up.txt")), "up");
    EXPECT_TRUE(test::exists(b.local.file("renamed.txt")));
    EXPECT_FALSE(test::exists(b.bed.host("renamed.txt")));
}
