// The file-operation registry: ids, the running list and the snapshot, the two
// progress forms and their throttle, cancelling, and the calls out to the
// operation window and the hang watchdog.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fs/fileop_hooks.h"
#include "tests/support/fs_fakes.h"
#include "fs/fileop_state.h"
#include "tests/fs/op_events.h"

using namespace tarvok;
using namespace std::chrono_literals;

TEST(FileOpRegistry, TwoOperationsShareTheSnapshotAndTheWindow) {
    test::EventLog events;
    test::TestFileSystem fs({events.emitter()});
    FileOpRegistry& ops = *fs.ops;

    auto older = ops.begin("copy", 3);
    auto newer = ops.begin("delete", 2);
    EXPECT_GT(older.id, 0);
    EXPECT_EQ(newer.id, older.id + 1);
    EXPECT_EQ(fs.window->ensures, 2);
    EXPECT_EQ(fs.hangWatch->tags().back(), "文件操作 delete");

    auto s = ops.state();
    EXPECT_TRUE(s.active);
    EXPECT_EQ(s.opId, newer.id);
    EXPECT_EQ(s.op, "delete");
    EXPECT_EQ(s.total, 2);

    // Unknown ids change nothing.
    ops.end(987654321);
    EXPECT_EQ(ops.activeNow(), 2);
    EXPECT_EQ(fs.hangWatch->dones, 0);
    EXPECT_EQ(ops.state().opId, newer.id);

    ops.emitDone(newer.id, {"delete", 2, 2, 0, "", false, 0});
    s = ops.state();
    EXPECT_TRUE(s.active);
    EXPECT_EQ(s.opId, 0);
    EXPECT_EQ(fs.window->releases, 0);  // the older one still runs
    EXPECT_EQ(fs.hangWatch->dones, 1);
    ops.emitDone(newer.id, {"delete", 2, 2, 0, "", false, 0});  // a second end changes nothing
    EXPECT_EQ(fs.hangWatch->dones, 1);

    // The older one's byte progress no longer reaches the snapshot or the page; its count form does.
    OpReporter reporter(ops, older.id, "copy", 3);
    reporter.setTotal(100);
    reporter.account(10);
    ops.emitProgress(older.id, 1, 3, "a.txt", "copy");
    auto progress = events.of("fileOpProgress", older.id);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_FALSE(progress[0].contains("totalBytes"));
    EXPECT_EQ(progress[0]["fileName"], "a.txt");
    EXPECT_EQ(ops.state().opId, 0);

    ops.emitDone(older.id, {"copy", 1, 3, 1, "出错了", false, 1});
    EXPECT_EQ(fs.window->releases, 1);
    EXPECT_EQ(fs.hangWatch->dones, 2);
    EXPECT_EQ(ops.state(), FileOpState{});  // every field zero, empty or false

    auto done = events.of("fileOpDone", older.id);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], (nlohmann::json{{"opId", older.id}, {"op", "copy"}, {"done", 1}, {"total", 3}, {"failed", 1},
                                       {"skipped", 1}, {"message", "出错了"}, {"canceled", false}}));
}

TEST(FileOpRegistry, ReporterMirrorsBytesAndThrottles) {
    test::EventLog events;
    test::TestFileSystem fs({events.emitter()});
    FileOpRegistry& ops = *fs.ops;
    auto op = ops.begin("copy", 2);
    ops.markScanning(op.id, true);
    EXPECT_TRUE(ops.state().scanning);

    OpReporter reporter(ops, op.id, "copy", 2);
    reporter.setTotal(5000);  // always sent at once, clears scanning
    auto first = events.of("fileOpProgress", op.id);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0]["totalBytes"], 5000);
    EXPECT_FALSE(ops.state().scanning);

    reporter.setContext(2, "folder");
    reporter.beginCur("inner.bin", 3000);
    // Many small additions until the throttle has let at least two through, however fast or slow
    // this machine runs them.
    const auto start = std::chrono::steady_clock::now();
    int calls = 0;
    size_t sent = 0;
    while ((calls <= 50 || sent < 2) && std::chrono::steady_clock::now() - start < 60s) {
        reporter.addCur(1);
        ++calls;
        sent = events.of("fileOpProgress", op.id).size() - 1;
        std::this_thread::sleep_for(1ms);
    }
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    sent = events.of("fileOpProgress", op.id).size() - 1;
    EXPECT_GT(calls, 50);
    EXPECT_LE(static_cast<long long>(sent), elapsedMs / 150 + 1);
    EXPECT_GE(sent, 2u);

    reporter.finishCur(0);  // nothing added, the current file's counters cleared
    reporter.emit(true);
    auto s = ops.state();
    EXPECT_EQ(s.current, 2);
    EXPECT_EQ(s.fileName, "folder");
    EXPECT_EQ(s.curFile, "inner.bin");
    EXPECT_EQ(s.doneBytes, 0);
    EXPECT_EQ(s.curFileSize, 0);
    EXPECT_EQ(s.curFileDone, 0);
    reporter.finishCur(-5);
    reporter.account(-5);
    reporter.account(700);
    reporter.emit(true);
    EXPECT_EQ(ops.state().doneBytes, 700);
    EXPECT_EQ(events.of("fileOpProgress", op.id).back()["doneBytes"], 700);
    ops.emitDone(op.id, {"copy", 2, 2, 0, "", false, 0});
}

TEST(FileOpRegistry, CancelSetsEveryTokenAndWaitsForTheEnd) {
    test::TestFileSystem fs;
    FileOpRegistry& ops = *fs.ops;
    // Nothing running: succeeds at once.
    EXPECT_TRUE(ops.cancelAll());

    auto op = ops.begin("copy", 1);
    std::thread job([&ops, op] {
        while (!op.token.canceled()) std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(50ms);
        ops.emitDone(op.id, {"copy", 0, 1, 0, "", true, 0});
    });
    EXPECT_TRUE(ops.cancelAll());
    EXPECT_TRUE(op.token.canceled());
    EXPECT_EQ(ops.activeNow(), 0);
    job.join();

    // An operation that does not end within 5 s: the call fails, the token stays set.
    auto stuck = ops.begin("delete", 1);
    auto r = ops.cancelAll();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "操作正在收尾，文件可能仍被占用，请稍候再试");
    EXPECT_TRUE(ops.state().canceled);
    EXPECT_TRUE(ops.waitDrained(stuck.id, 10ms));  // only itself is left
    ops.end(stuck.id);
    EXPECT_FALSE(ops.state().active);

    // An absent token reads false and ignores cancelling.
    CancelToken absent;
    absent.cancel();
    EXPECT_FALSE(absent.canceled());
}
