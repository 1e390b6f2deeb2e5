// Folder sizes on real folders: the measurement of one folder (links, unreadable parts, the
// paced progress with a clock the test drives, cancelling) and the background scan with its
// events: progress, each folder, a folder removed while the scan runs, cancelling part way and
// a second scan that replaces the first.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <condition_variable>
#include <latch>

#include "base/paths.h"
#include "fs/dirsize.h"
#include "fs/fileop_hooks.h"
#include "fs/tree_walk_windows.h"
#include "tests/fs/browse_fixture.h"
#include "tests/fs/op_events.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using nlohmann::json;

namespace {

// Runs `fn(folder)` when the walk begins to list a folder (on the scan's task; it may run more
// than once for one listing), for the length of the scope. Returning a system error code makes
// that listing fail with it.
class OnListing {
public:
    explicit OnListing(std::function<unsigned long(const std::string&)> fn)
        : seam_([&fn](FsTestSeam& s) {
              s.listingFault = [fn = std::move(fn)](const std::string& folder, size_t read) -> unsigned long {
                  return read == 0 ? fn(folder) : 0;
              };
          }) {}

private:
    test::ScopedFsTestSeam seam_;
};

json doneOf(test::EventLog& log, size_t from) {
    json done = log.waitFor("dirSizeDone", from, std::chrono::seconds(60));
    EXPECT_FALSE(done.is_null()) << "no dirSizeDone";
    return done;
}

}  // namespace

TEST(DirSize, CountsTheFilesBelowAFolderWithoutFollowingLinksOrStoppingAtUnreadableParts) {
    test::ScratchDir dir("dirsize");
    test::ScratchDir outside("dirsize-out");
    test::makeFile(outside.file("big.bin"), std::string(50'000, 'x'));
    const std::string kb(1024, 'k');
    test::makeDir(dir.file("thousand"));
    for (int i = 0; i < 1000; ++i) test::makeFile(dir.file("thousand\\f" + std::to_string(i)), kb);
    test::makeDir(dir.file("mixed"));
    test::makeFile(dir.file("mixed\\a.txt"), "abc");
    test::makeDir(dir.file("mixed\\deep"));
    test::makeDir(dir.file("mixed\\deep\\er"));
    test::makeFile(dir.file("mixed\\deep\\er\\b.txt"), "12345", FILE_ATTRIBUTE_HIDDEN);
    test::makeDir(dir.file("mixed\\locked"));
    test::makeFile(dir.file("mixed\\locked\\c.txt"), "not counted");
    ASSERT_TRUE(test::makeHostLink(dir.file("mixed\\link"), outside.path()));
    test::makeDir(dir.file("empty"));
    test::makeDir(dir.file("denied"));
    test::makeFile(dir.file("denied\\d.txt"), "d");
    // A folder the user may not read (see the search tests: the seam stands in for the refusal).
    OnListing refuse([&](const std::string& folder) -> unsigned long {
        return folder == dir.file("mixed\\locked") || folder == dir.file("denied") ? ERROR_ACCESS_DENIED : 0;
    });

    struct Case {
        const char* name;
        int64_t bytes;
        int64_t files;
        bool ok;
    };
    for (const Case& c : {Case{"thousand", 1'024'000, 1000, true}, Case{"mixed", 8, 2, true}, Case{"empty", 0, 0, true},
                          Case{"denied", 0, 0, false}, Case{"missing", 0, 0, false}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<int64_t, int64_t>> calls;
        DirSize size = scanDirSize(dir.file(c.name), {}, [&](int64_t b, int64_t f) { calls.push_back({b, f}); });
        EXPECT_EQ(size.bytes, c.bytes);
        EXPECT_EQ(size.files, c.files);
        EXPECT_EQ(size.status.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_FALSE(size.status.error().is(errOpCanceled));
            EXPECT_FALSE(size.status.error().message().empty());
        }
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), std::make_pair(c.bytes, c.files));  // the final counts, always
    }
}

TEST(DirSize, ProgressIsPacedByTheClockAndCancellingStopsTheWalk) {
    test::ScratchDir dir("dirsize-pace");
    for (int i = 0; i < 10; ++i) test::makeFile(dir.file("f" + std::to_string(i)), "xx");
    using namespace std::chrono;
    struct Case {
        milliseconds step;  // how far the clock moves at every reading
        std::vector<int64_t> files;  // the file counts progress is called with
    };
    const Case cases[] = {
        {milliseconds(100), {1, 3, 5, 7, 9, 10}},
        {milliseconds(150), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10}},
        {milliseconds(0), {1, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step.count());
        auto t = steady_clock::now();
        std::vector<int64_t> files;
        DirSize size = scanDirSize(dir.path(), {}, [&](int64_t b, int64_t f) {
            EXPECT_EQ(b, 2 * f);
            files.push_back(f);
        }, [&] { return t += c.step; });
        EXPECT_TRUE(size.status);
        EXPECT_EQ(files, c.files);
    }

    // Cancelled part way: the walk ends at its next item and gives no final progress.
    CancelToken token = CancelToken::make();
    int calls = 0;
    DirSize canceled = scanDirSize(dir.path(), token, [&](int64_t, int64_t f) {
        ++calls;
        token.cancel();
    });
    ASSERT_FALSE(canceled.status);
    EXPECT_TRUE(canceled.status.error().is(errOpCanceled));
    EXPECT_EQ(canceled.files, 1);
    EXPECT_EQ(calls, 1);
}

TEST(DirSizeScan, ReportsEachFolderAndTheEndAlsoWhenAFolderIsRemovedMeanwhile) {
    test::ScratchDir dir("dirscan");
    test::makeDir(dir.file("A"));
    test::makeFile(dir.file("A\\1.txt"), "1234");
    test::makeFile(dir.file("A\\2.txt"), "56");
    test::makeDir(dir.file("B"));
    test::makeDir(dir.file("C"));
    test::makeFile(dir.file("C\\gone.txt"), "gone");
    // While A is measured another program removes C.
    OnListing removeC([&](const std::string& folder) -> unsigned long {
        if (folder == dir.file("A")) test::removeTree(dir.file("C"));
        return 0;
    });
    auto watch = std::make_shared<test::RecordingHangWatch>();
    test::EventLog log;
    DirSizeScans scans(log.emitter(), watch);
    const size_t from = log.mark();
    // Paths as the page may send them: cleaned before the scan, an unusable one dropped.
    scans.start({dir.file("A") + "\\", dir.file("B\\.\\"), dir.file("C"), "relative\\path"});
    json done = doneOf(log, from);
    ASSERT_FALSE(done.is_null());
    const int64_t id = done["opId"];
    EXPECT_FALSE(scans.scanning());
    EXPECT_TRUE(test::exists(dir.file("A\\1.txt")));
    EXPECT_FALSE(test::exists(dir.file("C")));

    EXPECT_EQ(done["sizes"], (json{{dir.file("A"), 6}, {dir.file("B"), 0}, {dir.file("C"), 0}}));
    EXPECT_EQ(done["scanned"], 3);
    EXPECT_EQ(done["total"], 3);
    EXPECT_EQ(done["failed"], 1);
    EXPECT_FALSE(done["message"].get<std::string>().empty());
    EXPECT_EQ(done["canceled"], false);

    auto items = log.of("dirSizeItem", id);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], (json{{"opId", id}, {"path", dir.file("A")}, {"size", 6}, {"files", 2}, {"done", 1}, {"total", 3}, {"ok", true}}));
    EXPECT_EQ(items[1]["ok"], true);
    EXPECT_EQ(items[1]["size"], 0);
    EXPECT_EQ(items[2]["path"], dir.file("C"));
    EXPECT_EQ(items[2]["ok"], false);
    EXPECT_EQ(items[2]["done"], 3);

    auto progress = log.of("dirSizeProgress", id);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress[0], (json{{"opId", id}, {"done", 0}, {"total", 3}, {"current", ""}, {"bytes", 0}, {"files", 0}}));
    EXPECT_EQ(watch->tags(), std::vector<std::string>{"统计容量 3 项"});
    EXPECT_EQ(watch->dones, 1);
}

TEST(DirSizeScan, CancellingDuringTheThirdOfFiveFoldersKeepsTheTwoFinished) {
    test::ScratchDir dir("dirscan-cancel");
    std::vector<std::string> folders;
    for (int i = 1; i <= 5; ++i) {
        folders.push_back(dir.file("d" + std::to_string(i)));
        test::makeDir(folders.back());
        test::makeFile(folders.back() + "\\x.bin", std::string(i * 10, 'x'));
        test::makeFile(folders.back() + "\\y.bin", "y");
    }
    test::EventLog log;
    DirSizeScans scans(log.emitter());
    OnListing cancelAtThird([&](const std::string& folder) -> unsigned long {
        if (folder == folders[2]) scans.cancel();
        return 0;
    });
    const size_t from = log.mark();
    scans.start(folders);
    json done = doneOf(log, from);
    ASSERT_FALSE(done.is_null());
    EXPECT_EQ(done["canceled"], true);
    EXPECT_EQ(done["scanned"], 2);
    EXPECT_EQ(done["total"], 5);
    EXPECT_EQ(done["sizes"], (json{{folders[0], 11}, {folders[1], 21}}));
    EXPECT_EQ(log.of("dirSizeItem", done["opId"]).size(), 2u);
    EXPECT_FALSE(scans.scanning());
}

TEST(DirSizeScan, ANewScanCancelsTheRunningOneWhichEndsUnderItsOwnNumber) {
    test::ScratchDir dir("dirscan-replace");
    test::makeDir(dir.file("first"));
    test::makeFile(dir.file("first\\a"), "a");
    test::makeFile(dir.file("first\\b"), "b");
    test::makeDir(dir.file("second"));
    test::makeFile(dir.file("second\\c"), "ccc");
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::atomic<bool> askedAgain{false};
    test::EventLog log;
    DirSizeScans scans(log.emitter());
    OnListing listing([&](const std::string& folder) -> unsigned long {
        if (folder == dir.file("first") && !askedAgain.exchange(true))
            scans.start({dir.file("second")});  // the user asks again
        if (folder == dir.file("second")) {  // the second scan waits until the test lets it go on
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return release; });
        }
        return 0;
    });
    const size_t from = log.mark();
    scans.start({dir.file("first")});
    json first = doneOf(log, from);
    ASSERT_FALSE(first.is_null());
    EXPECT_EQ(first["canceled"], true);
    EXPECT_EQ(first["sizes"], json::object());
    // The replaced scan left the flag to the newer one, which is still running.
    EXPECT_TRUE(scans.scanning());
    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    auto second = log.waitFor("dirSizeDone", [&](const json& d) { return d["opId"] != first["opId"]; });
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["opId"], first["opId"].get<int64_t>() + 1);
    EXPECT_EQ((*second)["canceled"], false);
    EXPECT_EQ((*second)["sizes"], (json{{dir.file("second"), 3}}));
    EXPECT_FALSE(scans.scanning());
    EXPECT_TRUE(log.of("dirSizeItem", first["opId"]).empty());
}
