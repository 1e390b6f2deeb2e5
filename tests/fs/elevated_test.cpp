// Elevated file operations end to end: a job meets "access denied" in a
// folder locked on the host (root ignores permissions), asks, and on
// "continue" the real program runs as the elevated child (Wine has no
// elevation: "runas" just starts it) while its progress, the questions and
// its result reach the operation's events. The child's own checks of its plan
// run against the real program too.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <future>
#include <thread>

#include "base/digest_windows.h"
#include "base/files.h"
#include "base/plain_files.h"
#include "base/text.h"
#include "fs/copymove_jobs.h"
#include "fs/deleteop.h"
#include "fs/file_jobs.h"
#include "fs/fileop_state.h"
#include "fs/fileop_elevated_windows.h"
#include "fs/pendingask.h"
#include "tests/fs/browse_fixture.h"
#include "tests/fs/fileops_fixture.h"
#include "tests/fs/op_events.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

constexpr const char* kElevate = "fileOpElevateRequired";

// The real program is the child; its hand-over folders go to a temporary folder of this test.
class Elevated : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t buf[1024];
        const DWORD n = GetEnvironmentVariableW(L"TMP", buf, 1024);
        savedTmp.assign(buf, n < 1024 ? n : 0);
        SetEnvironmentVariableW(L"TMP", toWide(tmp.path()).c_str());
        SetEnvironmentVariableW(L"TEMP", toWide(tmp.path()).c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"TMP", savedTmp.c_str());
        SetEnvironmentVariableW(L"TEMP", savedTmp.c_str());
    }
    // The hand-over folders that exist now.
    std::vector<std::string> handOvers() const {
        std::vector<std::string> out;
        for (const auto& n : test::namesIn(tmp.path()))
            if (n.starts_with("tarvok-fileop")) out.push_back(tmp.file(n));
        return out;
    }
    std::wstring savedTmp;
    test::ScratchDir tmp{"elevtmp"};
    test::EventLog events;
    test::TestFileSystem fs{{events.emitter(), {}, {}, test::tarvokExe()}};
};

// The distinct conflict questions asked so far (re-sends repeat one).
std::vector<json> conflictsAsked(const test::EventLog& events) {
    std::vector<json> distinct;
    for (const auto& q : events.of("fileOpConflict"))
        if (distinct.empty() || distinct.back()["index"] != q["index"] || distinct.back()["name"] != q["name"])
            distinct.push_back(q);
    return distinct;
}

// The byte-form progress events of an operation sent at or after `from`.
std::vector<json> byteProgressFrom(const test::EventLog& events, size_t from, int64_t opId) {
    std::vector<json> out;
    auto all = events.all();
    for (size_t i = from; i < all.size(); ++i)
        if (all[i].name == "fileOpProgress" && all[i].data["opId"] == opId && all[i].data.contains("doneBytes"))
            out.push_back(all[i].data);
    return out;
}

}  // namespace

TEST_F(Elevated, DeniedCopyAsksOnceForTheRestAndTheChildFinishesWithItsProgressRelayed) {
    test::ScratchDir dir("elevcopy");
    test::makeDir(dir.file("src"));
    test::makeFile(dir.file("src\\a.txt"), "AAA");
    test::makeDir(dir.file("src\\sub"));
    test::makeFile(dir.file("src\\sub\\c.txt"), std::string(300000, 'c'));
    test::makeFile(dir.file("src\\z.txt"), "ZZ");
    test::makeDir(dir.file("dst"));
    test::makeDir(dir.file("dst\\sub"));  // a name conflict, and the folder that refuses writes
    test::makeFile(dir.file("dst\\sub\\old.txt"), "old");
    test::LockedFolder lock(dir.file("dst\\sub"));
    ASSERT_TRUE(lock.locked()) << "the host's immutable attribute is not available";

    const size_t from = events.mark();
    auto job = std::async(std::launch::async, [&] {
        return fs.jobs->runCopy({dir.file("src\\a.txt"), dir.file("src\\sub"), dir.file("src\\z.txt")}, dir.file("dst"));
    });
    // The conflict of "sub" is asked once, before the copy is denied; "continue" merges into it.
    json conflict = events.waitFor("fileOpConflict", from);
    ASSERT_FALSE(conflict.is_null());
    EXPECT_EQ(conflict["index"], 2);
    ASSERT_TRUE(fs.asks->answerConflict(conflict["opId"], "replace", false));

    json ask = events.waitFor(kElevate, from);
    ASSERT_FALSE(ask.is_null());
    const int64_t opId = ask["opId"];
    EXPECT_EQ(ask["op"], "copy");
    EXPECT_EQ(ask["count"], 2);  // "sub" and "z.txt"; "a.txt" was copied by the job itself
    EXPECT_EQ(ask["totalBytes"], 300002);
    EXPECT_EQ(test::readText(dir.file("dst\\a.txt")), "AAA");
    EXPECT_FALSE(test::exists(dir.file("dst\\z.txt")));

    lock.unlock();  // what the administrator may do
    const size_t asked = events.mark();
    ASSERT_TRUE(fs.asks->answerElevate(opId, "continue"));
    auto done = events.waitDone(opId);
    job.get();
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["done"], 3);
    EXPECT_EQ((*done)["failed"], 0);
    EXPECT_EQ((*done)["canceled"], false);
    EXPECT_EQ(conflictsAsked(events).size(), 1u);

    auto progress = byteProgressFrom(events, asked, opId);
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front()["current"], 1);  // the job's position when it handed over
    EXPECT_EQ(progress.back()["current"], 3);
    EXPECT_EQ(progress.back()["total"], 3);
    EXPECT_EQ(progress.back()["doneBytes"], 300005);
    EXPECT_EQ(progress.back()["totalBytes"], 300005);
    EXPECT_EQ(progress.back()["fileName"], "z.txt");

    EXPECT_EQ(test::readText(dir.file("dst\\sub\\c.txt")), std::string(300000, 'c'));
    EXPECT_EQ(test::readText(dir.file("dst\\sub\\old.txt")), "old");
    EXPECT_EQ(test::readText(dir.file("dst\\z.txt")), "ZZ");
    EXPECT_TRUE(handOvers().empty());
}

TEST_F(Elevated, RefusedQuestionEndsTheJobCancelledAndAChildFailureReachesTheResult) {
    test::ScratchDir dir("elevfail");
    test::makeFile(dir.file("one.txt"), "1");
    test::makeFile(dir.file("two.txt"), "2");
    test::makeDir(dir.file("dst"));
    test::LockedFolder lock(dir.file("dst"));
    ASSERT_TRUE(lock.locked());

    // Refused, or answered with an action that means nothing and then withdrawn: nothing more
    // happens, the job is cancelled and says what became of the items.
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "unknown action, then withdrawn");
        const size_t from = events.mark();
        auto job = std::async(std::launch::async, [&] {
            return fs.jobs->runMove({dir.file("one.txt"), dir.file("two.txt")}, dir.file("dst"));
        });
        json ask = events.waitFor(kElevate, from);
        ASSERT_FALSE(ask.is_null());
        if (refused) {
            ASSERT_TRUE(fs.asks->answerElevate(ask["opId"], "cancel"));
        } else {
            EXPECT_FALSE(fs.asks->answerElevate(ask["opId"], "maybe"));
            fs.asks->cancelElevate(ask["opId"]);
        }
        auto done = events.waitDone(ask["opId"]);
        job.get();
        ASSERT_TRUE(done);
        EXPECT_EQ((*done)["canceled"], true);
        EXPECT_EQ((*done)["done"], 0);
        const std::string message = (*done)["message"];
        EXPECT_NE(message.find("2 项需要管理员权限"), std::string::npos) << message;
        EXPECT_NE(message.find("未处理"), std::string::npos) << message;
        EXPECT_TRUE(test::exists(dir.file("one.txt")));
        EXPECT_TRUE(test::exists(dir.file("two.txt")));
    }

    // Accepted while the folder still refuses the child too: its failures and its first message.
    size_t from = events.mark();
    auto job = std::async(std::launch::async, [&] {
        return fs.jobs->runCopy({dir.file("one.txt"), dir.file("two.txt")}, dir.file("dst"));
    });
    json ask = events.waitFor(kElevate, from);
    ASSERT_FALSE(ask.is_null());
    ASSERT_TRUE(fs.asks->answerElevate(ask["opId"], "continue"));
    auto done = events.waitDone(ask["opId"]);
    job.get();
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["done"], 0);
    EXPECT_EQ((*done)["failed"], 2);
    EXPECT_EQ((*done)["canceled"], false);
    const std::string message = (*done)["message"];
    EXPECT_TRUE(message.starts_with("one.txt: ")) << message;
    EXPECT_TRUE(handOvers().empty());
}

TEST_F(Elevated, CancelLeavesTheChildItsFolderUntilItExits) {
    test::ScratchDir dir("elevcancel");
    test::makeDir(dir.file("many"));
    // Enough files that the child is still at them when the parent has stopped waiting.
    for (int i = 0; i < 400; ++i) test::makeFile(dir.file("many\\f" + std::to_string(i) + ".bin"), "x");
    test::makeDir(dir.file("dst"));
    test::LockedFolder lock(dir.file("dst"));
    ASSERT_TRUE(lock.locked());

    const size_t from = events.mark();
    std::thread job([&] { fs.jobs->runCopy({dir.file("many")}, dir.file("dst")); });
    // Whatever fails below, the job is cancelled and joined before the folders go.
    struct JobGone {
        std::thread& t;
        FileOpRegistry& ops;
        ~JobGone() {
            ops.cancelAll();
            t.join();
        }
    } gone{job, *fs.ops};
    json ask = events.waitFor(kElevate, from, 120s);
    ASSERT_FALSE(ask.is_null());
    const int64_t opId = ask["opId"];
    EXPECT_EQ(ask["op"], "copy");
    EXPECT_EQ(ask["count"], 1);
    lock.unlock();
    const size_t asked = events.mark();
    ASSERT_TRUE(fs.asks->answerElevate(opId, "continue"));
    // The first relayed progress is sent once the child has started: cancel then.
    ASSERT_FALSE(events.waitFor("fileOpProgress", asked).is_null());
    auto folders = handOvers();
    ASSERT_EQ(folders.size(), 1u);

    fs.ops->requestCancelAll();
    auto done = events.waitDone(opId);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["canceled"], true);
    // The child is still at its files: its plan is still there for it.
    EXPECT_TRUE(test::exists(folders[0] + "\\plan.json"));
    // It goes on with its plan and exits; then its folder goes.
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (!handOvers().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(handOvers().empty());
    EXPECT_EQ(test::namesIn(dir.file("dst\\many")).size(), 400u);
}

// The child run directly, as the parent starts it, on plans it must refuse.
TEST(ElevatedChild, RefusesPlansThatWereChangedOrCannotBeUsed) {
    test::ScratchDir dir("elevchild");
    test::makeFile(dir.file("keep.txt"), "keep");
    test::makeDir(dir.file("hand"));
    const std::string plan = dir.file("hand\\plan.json");
    const json good = {{"op", "purge"}, {"dstDir", ""}, {"items", {{{"src", dir.file("keep.txt")}, {"targetName", ""}, {"size", 4}}}}};
    const std::string goodText = good.dump();
    const std::string goodDigest = *sha256Hex(goodText);

    struct Case {
        const char* name;
        std::string written;  // what lies in plan.json when the child reads it
        std::string digest;   // what the command line says
        const char* message;  // the start of the result's message
    };
    const std::string unknownOp = json{{"op", "chmod"}, {"dstDir", ""}, {"items", json::array()}}.dump();
    const Case cases[] = {
        {"rewritten after hand-over", json{{"op", "purge"}, {"dstDir", ""}, {"items", json::array()}}.dump(), goodDigest, "计划校验失败："},
        {"no digest", goodText, "", "计划校验失败："},
        {"not JSON", "{op", *sha256Hex("{op"), "计划格式错误："},
        {"unknown op", unknownOp, *sha256Hex(unknownOp), "未知操作：chmod"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::removeTree(dir.file("hand"));
        test::makeDir(dir.file("hand"));
        test::makeFile(plan, c.written);
        auto run = test::runTarvok({"--fileop-elevated", plan, c.digest});
        EXPECT_EQ(run.exitCode, 2u);
        auto result = readPlainFile(dir.file("hand\\result.json"));
        ASSERT_TRUE(result) << result.error().message();
        json r = json::parse(*result, nullptr, false);
        EXPECT_EQ(r["done"], 0);
        EXPECT_EQ(r["failed"], 1);
        const std::string message = r.value("message", "");
        EXPECT_TRUE(message.starts_with(c.message)) << message;
        EXPECT_EQ(test::readText(dir.file("keep.txt")), "keep");
    }
    // A hand-over folder that is a link to another folder is not read from, nor written to.
    test::removeTree(dir.file("hand"));
    test::makeDir(dir.file("elsewhere"));
    test::makeFile(dir.file("elsewhere\\plan.json"), goodText);
    ASSERT_TRUE(test::makeHostLink(dir.file("hand"), dir.file("elsewhere")));
    auto linked = test::runTarvok({"--fileop-elevated", plan, goodDigest});
    EXPECT_EQ(linked.exitCode, 2u);
    EXPECT_EQ(test::readText(dir.file("keep.txt")), "keep");
    EXPECT_FALSE(test::exists(dir.file("elsewhere\\result.json")));

    // The untouched plan with its digest runs.
    test::makeDir(dir.file("hand2"));
    test::makeFile(dir.file("hand2\\plan.json"), goodText);
    auto run = test::runTarvok({"--fileop-elevated", dir.file("hand2\\plan.json"), goodDigest});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_FALSE(test::exists(dir.file("keep.txt")));
    EXPECT_EQ(json::parse(*readPlainFile(dir.file("hand2\\result.json"))), (json{{"done", 1}, {"failed", 0}, {"message", ""}}));
}
