// Questions of running operations: the ask-and-wait loop with its re-sends, the
// pending list a new window pulls, remembered answers, withdrawals, and the
// conflict question built for local items.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "fs/fileop_hooks.h"
#include "fs/fileop_state.h"
#include "fs/pendingask.h"
#include "tests/fs/browse_fixture.h"
#include "tests/fs/op_events.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace std::chrono_literals;

namespace {

ConflictQuestion fileQuestion(int64_t opId, const std::string& name = "a.txt") {
    ConflictQuestion q;
    q.opId = opId;
    q.index = 1;
    q.total = 2;
    q.name = name;
    q.srcPath = "C:\\src\\" + name;
    q.dstDir = "C:\\dst";
    return q;
}

// Asks on a thread of its own, because askConflict blocks until an answer, a withdrawal or a
// cancel arrives. The question is copied into the task, but asks is only referenced and must
// outlive the future, whose destructor waits for the thread.
std::future<std::string> askAsync(PendingAsks& asks, const ConflictQuestion& q) {
    return std::async(std::launch::async, [&asks, q] { return asks.askConflict(q); });
}

// Polls for about two seconds (400 rounds of 5 ms). pending() hands out a single question, the
// newest, so this succeeds only while the question of opId is that one.
bool waitPending(const PendingAsks& asks, int64_t opId) {
    for (int i = 0; i < 400; ++i) {
        auto p = asks.pending();
        if (!p.is_null() && p["opId"] == opId) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Gives up after about eight seconds. The log keeps earlier events, so count is the operation's
// total so far and not the sends of one question.
bool waitCount(const test::EventLog& events, int64_t opId, size_t count) {
    for (int i = 0; i < 1600; ++i) {
        if (events.of("fileOpConflict", opId).size() >= count) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// The waits of questions on a clock the test advances: an interval passes only when the test
// says so; every wait is recorded.
class SteppedAskClock : public AskClock {
public:
    // Stands in for the timed wait between sends. The interval is recorded but never slept: the
    // call ends with an answer from the slot, or with nullopt once a step is there to be used up.
    std::optional<std::string> waitFor(AnswerSlot& slot, std::chrono::milliseconds interval) override {
        {
            std::lock_guard lock(mu_);
            intervals_.push_back(interval);
        }
        for (;;) {
            // The slot is looked at in short slices and without holding mu_, so pass() and the
            // getters can run meanwhile. It comes before the step check, so an answer already
            // given wins over a step.
            if (auto answer = slot.waitFor(2ms)) return answer;
            std::lock_guard lock(mu_);
            if (steps_ > 0) {
                --steps_;
                return std::nullopt;
            }
        }
    }
    std::string wait(AnswerSlot& slot) override {
        {
            std::lock_guard lock(mu_);
            // Counted before blocking, so a test that reads 1 knows that the timed waits are over
            // and the asking thread is at its last one.
            ++unlimited_;
        }
        return slot.wait();
    }
    // Steps add up: one given before the job reaches waitFor is kept for it, and each lets one
    // wait run out.
    void pass() {
        std::lock_guard lock(mu_);
        ++steps_;
    }
    std::vector<std::chrono::milliseconds> intervals() const {
        std::lock_guard lock(mu_);
        return intervals_;
    }
    int unlimitedWaits() const {
        std::lock_guard lock(mu_);
        return unlimited_;
    }

private:
    // Guards the fields below, which the asking thread and the test thread share; mutable for the
    // const getters.
    mutable std::mutex mu_;
    int steps_ = 0;
    int unlimited_ = 0;
    std::vector<std::chrono::milliseconds> intervals_;
};

}  // namespace

TEST(FileOpAsk, NoWindowMeansCancelAtOnce) {
    test::EventLog events;
    std::vector<std::string> logged;
    test::TestFileSystem fs({events.emitter(), [&](std::string_view line) { logged.emplace_back(line); }});
    fs.window->canAsk = false;
    FileOpRegistry& ops = *fs.ops;
    PendingAsks& asks = *fs.asks;
    auto op = ops.begin("copy", 2);
    // Asked on the test thread itself: without a window both questions must return at once, or the
    // test would hang here. Each leaves one log line, hence the two expected below.
    EXPECT_EQ(asks.askConflict(fileQuestion(op.id)), "");
    EXPECT_FALSE(asks.askElevate(op.id, "copy", "C:\\dst", 2, 10));
    EXPECT_TRUE(events.of("fileOpConflict").empty());
    EXPECT_TRUE(events.of("fileOpElevateRequired").empty());
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], "[ask] 无 UI 可用（进度窗不可用），询问按取消返回 fileOpConflict opId=" + std::to_string(op.id));
    // No slot was left behind for a late answer to land in.
    EXPECT_FALSE(asks.answerConflict(op.id, "skip", false));
    ops.emitDone(op.id, {"copy", 0, 2, 0, "", true, 0});
}

TEST(FileOpAsk, ResendsUntilAnsweredAndThenWaitsWithoutLimit) {
    test::EventLog events;
    auto clock = std::make_shared<SteppedAskClock>();
    test::TestFileSystem fs({events.emitter(), {}, clock});
    auto window = fs.window;
    FileOpRegistry& ops = *fs.ops;
    PendingAsks& asks = *fs.asks;
    auto op = ops.begin("copy", 2);

    // Answered right after the second send (one interval after the first): no further sends.
    auto asked = askAsync(asks, fileQuestion(op.id));
    ASSERT_TRUE(waitCount(events, op.id, 1));
    // Lets the first 900 ms wait run out, which brings the second send.
    clock->pass();
    ASSERT_TRUE(waitCount(events, op.id, 2));
    ASSERT_TRUE(asks.answerConflict(op.id, "replace", false));
    EXPECT_EQ(asked.get(), "replace");
    EXPECT_EQ(events.of("fileOpConflict", op.id).size(), 2u);
    EXPECT_EQ(window->raises, 1);
    EXPECT_TRUE(asks.pending().is_null());
    EXPECT_EQ(clock->unlimitedWaits(), 0);

    // Never answered: five sends, one interval apart, then the job waits without limit.
    auto second = askAsync(asks, fileQuestion(op.id, "b.txt"));
    // The first question left two events in the log, so the loop waits for totals of 3, 4, 5 and 6
    // and steps after each. The fourth step brings the fifth send, total 7, which no timed wait
    // follows.
    for (size_t sent = 1; sent < 5; ++sent) {
        ASSERT_TRUE(waitCount(events, op.id, 2 + sent));
        clock->pass();
    }
    for (int i = 0; i < 1600 && clock->unlimitedWaits() == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(clock->unlimitedWaits(), 1);
    EXPECT_EQ(events.of("fileOpConflict", op.id).size(), 2u + 5u);
    // Two waits belong to the first question, one that ran out and one cut short by the answer;
    // the other four lie between the five sends of the second.
    EXPECT_EQ(clock->intervals(), std::vector<std::chrono::milliseconds>(2 + 4, 900ms));
    EXPECT_EQ(second.wait_for(0ms), std::future_status::timeout);
    auto pending = asks.pending();
    ASSERT_FALSE(pending.is_null());
    EXPECT_EQ(pending["kind"], "conflict");
    EXPECT_EQ(pending["payload"]["name"], "b.txt");
    // The end of the operation withdraws it: the job receives cancel.
    ops.emitDone(op.id, {"copy", 0, 2, 0, "", true, 0});
    EXPECT_EQ(second.get(), "");
    EXPECT_FALSE(asks.answerConflict(op.id, "skip", false));
}

TEST(FileOpAsk, RememberedAnswerServesTheRestOfItsOperationOnly) {
    test::EventLog events;
    test::TestFileSystem fs({events.emitter()});
    FileOpRegistry& ops = *fs.ops;
    PendingAsks& asks = *fs.asks;
    auto op = ops.begin("copy", 3);
    auto other = ops.begin("copy", 1);

    // Remembering works also when nothing waits (the call itself fails).
    auto r = asks.answerConflict(op.id, "skip", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "没有待处理的冲突（可能已过期或操作已结束）");
    // No helper thread is needed, as a remembered answer comes back without waiting and without an
    // event.
    EXPECT_EQ(asks.askConflict(fileQuestion(op.id)), "skip");
    EXPECT_EQ(asks.askConflict(fileQuestion(op.id, "c.txt")), "skip");
    EXPECT_TRUE(events.of("fileOpConflict", op.id).empty());

    // Another operation still asks.
    auto asked = askAsync(asks, fileQuestion(other.id));
    ASSERT_TRUE(waitPending(asks, other.id));
    ASSERT_TRUE(asks.answerConflict(other.id, "rename", false));
    EXPECT_EQ(asked.get(), "rename");
    EXPECT_EQ(events.of("fileOpConflict", other.id).size(), 1u);

    // Unknown actions are refused and touch nothing.
    EXPECT_EQ(asks.answerConflict(op.id, "overwrite", true).error().message(), "未知的冲突处理动作");
    EXPECT_EQ(asks.rememberedConflict(op.id), "skip");
    EXPECT_EQ(asks.answerElevate(op.id, "yes").error().message(), "未知的提权处理动作");

    // The end of the operation forgets the remembered answer.
    ops.emitDone(op.id, {"copy", 0, 3, 0, "", false, 3});
    EXPECT_EQ(asks.rememberedConflict(op.id), "");
    ops.emitDone(other.id, {"copy", 1, 1, 0, "", false, 0});
}

TEST(FileOpAsk, PendingListGivesTheNewestAndCancelReleasesAll) {
    test::EventLog events;
    test::TestFileSystem fs({events.emitter()});
    FileOpRegistry& ops = *fs.ops;
    PendingAsks& asks = *fs.asks;
    auto a = ops.begin("copy", 1);
    auto b = ops.begin("move", 1);
    auto conflict = askAsync(asks, fileQuestion(a.id));
    // Waiting here fixes the order: the question of a is listed before b asks, which makes b's the
    // newest.
    ASSERT_TRUE(waitPending(asks, a.id));
    auto elevate = std::async(std::launch::async, [&] { return asks.askElevate(b.id, "move", "C:\\dst", 1, 42); });
    ASSERT_TRUE(waitPending(asks, b.id));
    auto newest = asks.pending();
    EXPECT_EQ(newest["kind"], "elevate");
    EXPECT_EQ(newest["payload"], (nlohmann::json{{"opId", b.id}, {"op", "move"}, {"dstDir", "C:\\dst"}, {"count", 1},
                                                 {"totalBytes", 42}}));

    ASSERT_TRUE(asks.answerElevate(b.id, "continue"));
    EXPECT_TRUE(elevate.get());
    EXPECT_EQ(asks.pending()["opId"], a.id);

    // Cancel everything: the waiting question receives cancel.
    std::thread ender([&] {
        EXPECT_EQ(conflict.get(), "");
        ops.emitDone(a.id, {"copy", 0, 1, 0, "", true, 0});
        ops.emitDone(b.id, {"move", 0, 1, 0, "", true, 0});
    });
    EXPECT_TRUE(ops.cancelAll());
    ender.join();
    EXPECT_TRUE(asks.pending().is_null());
    // Every question carries its operation's id, so a page closes only its own.
    for (const auto& e : events.all()) EXPECT_TRUE(e.data.contains("opId")) << e.name;
}

TEST(FileOpAsk, LocalConflictQuestionDescribesBothItems) {
    test::ScratchDir dir("ask");
    test::makeDir(dir.file("src"));
    test::makeDir(dir.file("dst"));
    test::makeFile(dir.file("src\\a.txt"), "12345");
    test::makeFile(dir.file("dst\\a.txt"), "12");
    // Takes the first numbered name, so the suggestion must move on from (2) to (3).
    test::makeFile(dir.file("dst\\a (2).txt"), "");
    test::setTimes(dir.file("src\\a.txt"), 0, 1700000000);
    test::makeDir(dir.file("src\\sub"));
    test::makeDir(dir.file("dst\\sub"));

    test::EventLog events;
    test::TestFileSystem fs({events.emitter()});
    FileOpRegistry& ops = *fs.ops;
    PendingAsks& asks = *fs.asks;
    auto op = ops.begin("copy", 1);
    auto single = std::async(std::launch::async,
                             [&] { return asks.askLocalConflict(op.id, 1, 1, dir.file("src\\a.txt"), dir.file("dst"), true); });
    auto q = events.waitAny("fileOpConflict");
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)["canCompare"], true);
    EXPECT_EQ((*q)["suggestedName"], "a (3).txt");
    EXPECT_EQ((*q)["srcSize"], 5);
    EXPECT_EQ((*q)["dstSize"], 2);
    EXPECT_EQ((*q)["srcMtime"], 1700000000);
    EXPECT_EQ((*q)["isDir"], false);
    // Not remembered, or the folder question below would be answered with skip and never sent.
    ASSERT_TRUE(asks.answerConflict(op.id, "skip", false));
    EXPECT_EQ(single.get(), "skip");

    auto folder = std::async(std::launch::async,
                             [&] { return asks.askLocalConflict(op.id, 1, 1, dir.file("src\\sub"), dir.file("dst"), true); });
    // The event for a.txt is still in the log, so this one is picked by name.
    auto fq = events.waitFor("fileOpConflict", [](const nlohmann::json& d) { return d["name"] == "sub"; });
    ASSERT_TRUE(fq);
    EXPECT_EQ((*fq)["canCompare"], false);
    EXPECT_EQ((*fq)["isDir"], true);
    EXPECT_FALSE(fq->contains("suggestedName"));
    ASSERT_TRUE(asks.answerConflict(op.id, "replace", false));
    EXPECT_EQ(folder.get(), "replace");
    ops.emitDone(op.id, {"copy", 0, 1, 0, "", false, 1});
}
