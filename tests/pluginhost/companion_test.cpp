// Companion children against a stand-in child (tests/fixtures/companion_peer.cpp) whose kind picks
// its behaviour, with the limits on a clock the test moves by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "pluginhost/companion_windows.h"
#include "tests/pluginhost/fake_timers.h"
#include "tests/support/test_support.h"

using namespace std::chrono_literals;
using tarvok::CompanionConfig;
using tarvok::CompanionHost;
using tarvok::test::FakeTimers;

namespace {

template <class F>
bool waitFor(F done, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

struct Event {
    std::string name;
    nlohmann::json payload;
};

class Companions : public ::testing::Test {
protected:
    std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
    std::mutex eventsMu;
    std::vector<Event> events;
    std::unique_ptr<CompanionHost> host = std::make_unique<CompanionHost>(CompanionConfig{
        COMPANION_PEER_EXE, nullptr,
        [this](const std::string& name, const nlohmann::json& payload) {
            std::lock_guard lock(eventsMu);
            events.push_back({name, payload});
        },
        timers});

    // The stand-in's answer: {id, method, params, pid}.
    nlohmann::json call(const std::string& id, const std::string& method, const std::string& params = "") {
        auto r = host->call(id, method, params);
        if (!r) {
            ADD_FAILURE() << r.error().message();
            return {};
        }
        return nlohmann::json::parse(*r);
    }
    size_t eventCount(const std::string& name) {
        std::lock_guard lock(eventsMu);
        return std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.name == name; });
    }
    // A call of method "hold" made on its own task, once the stand-in child holds it back.
    std::future<tarvok::Result<std::string>> heldCall(std::function<tarvok::Result<std::string>()> call) {
        const size_t before = eventCount("companion:holding");
        auto f = std::async(std::launch::async, std::move(call));
        EXPECT_TRUE(waitFor([&] { return eventCount("companion:holding") == before + 1; }));
        return f;
    }
    static void expectTimedOut(std::future<tarvok::Result<std::string>>& f) {
        auto r = f.get();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "伴生进程调用超时");
    }
    std::shared_ptr<tarvok::CompanionSession> session(const std::string& kind) {
        auto s = host->ensure(kind);
        EXPECT_TRUE(s.has_value());
        return s ? *s : nullptr;
    }
};

TEST_F(Companions, StartsOnFirstCallReusesItsChildAndKeepsOnePerKind) {
    auto first = call("cv.plugin.echo", "ping");
    EXPECT_EQ(first["id"], 1);
    EXPECT_EQ(first["method"], "ping");
    EXPECT_EQ(first["params"], nlohmann::json::object());  // empty params are sent as {}
    auto second = call(" echo ", "ping", R"({"a":[1,"x"]})");
    EXPECT_EQ(second["id"], 2);
    EXPECT_EQ(second["pid"], first["pid"]);
    EXPECT_EQ(second["params"], nlohmann::json::parse(R"({"a":[1,"x"]})"));
    auto other = call("cv.plugin.other", "ping");
    EXPECT_EQ(other["id"], 1);
    EXPECT_NE(other["pid"], first["pid"]);
}

TEST_F(Companions, RefusesPluginIdsThatNameNoKind) {
    for (const char* id : {"", "   ", "cv.plugin.", "a/b", "cv.plugin.a\\b", "..\\x"}) {
        auto r = host->call(id, "ping", "{}");
        ASSERT_FALSE(r.has_value()) << id;
        EXPECT_EQ(r.error().message(), "非法插件 ID") << id;
    }
}

TEST_F(Companions, ChildEndsNinetySecondsAfterItsLastAnswerAndTheNextCallStartsAFreshOne) {
    auto first = call("echo", "ping");
    auto s = session("echo");
    timers->advance(89s);
    EXPECT_FALSE(s->dead());
    EXPECT_EQ(s, session("echo"));
    timers->advance(1s);  // the input closes; the child ends on its own
    ASSERT_TRUE(waitFor([&] { return s->dead(); }));
    ASSERT_TRUE(waitFor([&] { return s->ended(); }));
    auto next = call("echo", "ping");
    EXPECT_EQ(next["id"], 1);
    EXPECT_NE(next["pid"], first["pid"]);
}

TEST_F(Companions, SilentChildFailsTheCallAtTheLimitAndItsLateAnswerChangesNothing) {
    auto s = session("echo");
    auto held = heldCall([&] { return host->call("echo", "hold", "{}"); });
    timers->advance(119s);
    EXPECT_EQ(s->inFlight(), 1);
    timers->advance(1s);
    expectTimedOut(held);
    EXPECT_FALSE(s->dead());  // a time-out leaves the child in use, and the call is not repeated
    auto released = call("echo", "release");  // the held answer comes first, and finds nobody
    EXPECT_EQ(released["id"], 2);
    EXPECT_EQ(released["pid"], s->pid());
    timers->advance(90s);
    EXPECT_TRUE(waitFor([&] { return s->dead(); }));
}

// Long work that reports progress is never cut off; once the reports stop, the limit still ends it.
TEST_F(Companions, EveryNotificationStartsTheCallLimitAgain) {
    auto s = session("echo");
    auto held = heldCall([&] { return host->call("echo", "hold", "{}"); });
    timers->advance(100s);
    call("echo", "notify", R"({"payload":{"step":1}})");
    timers->advance(100s);  // 200 s after the start, 100 s after the notification
    EXPECT_EQ(s->inFlight(), 1);
    call("echo", "notify", R"({"payload":{"step":2}})");
    timers->advance(119s);
    EXPECT_EQ(s->inFlight(), 1);
    timers->advance(1s);
    expectTimedOut(held);
}

TEST_F(Companions, NotificationsBecomeEventsWithAnObjectOrNullPayload) {
    call("echo", "notify", R"({"payload":{"count":2,"path":"C:\\a"}})");
    call("echo", "notify", R"({"payload":[1,2]})");
    call("echo", "notify", R"({"payload":"text"})");
    std::lock_guard lock(eventsMu);
    ASSERT_EQ(events.size(), 3u);
    for (const auto& e : events) EXPECT_EQ(e.name, "companion:note");
    EXPECT_EQ(events[0].payload, nlohmann::json::parse(R"({"count":2,"path":"C:\\a"})"));
    EXPECT_TRUE(events[1].payload.is_null());
    EXPECT_TRUE(events[2].payload.is_null());
}

TEST_F(Companions, ChildThatDiesUnderACallIsReplacedAndTheCallRepeatedOnce) {
    tarvok::test::ScratchDir dir;
    const std::string marker = dir.file("died-once");
    auto answer = call("crashonce", "ping", nlohmann::json{{"marker", marker}}.dump());
    EXPECT_TRUE(tarvok::test::exists(marker));  // the first child ended at the request
    EXPECT_EQ(answer["id"], 1);                 // and a fresh child answered it

    // A call that waits on a child killed under it gets the parent's own error.
    auto s = session("crashonce");
    auto held = heldCall([&] { return s->call("hold", "{}"); });
    s->terminate();
    auto r = held.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "伴生进程错误（code -32000）：伴生进程已退出");
    ASSERT_TRUE(waitFor([&] { return s->dead(); }));
    auto again = s->call("ping", "{}");
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), "伴生进程未运行");
    EXPECT_NE(session("crashonce"), s);
}

TEST_F(Companions, LinesThatAreNoProtocolMessagesAreSkipped) {
    EXPECT_EQ(call("garbage", "ping")["id"], 1);
    EXPECT_EQ(call("garbage", "ping")["id"], 2);
    EXPECT_FALSE(session("garbage")->dead());
}

TEST_F(Companions, ReplyLineBeyondTheLimitEndsTheChild) {
    auto s = session("overlong");
    auto r = s->call("ping", "{}");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "伴生进程错误（code -32000）：伴生进程已退出");
    EXPECT_TRUE(s->dead());
    EXPECT_TRUE(waitFor([&] { return s->ended(); }));  // its input closed: it ended on its own
}

TEST_F(Companions, ParamsThatAreNoJsonFailTheCallAndLeaveTheChildInUse) {
    auto s = session("echo");
    auto r = host->call("echo", "ping", "{not json");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("伴生进程通信失败：")) << r.error().message();
    EXPECT_FALSE(s->dead());
    EXPECT_EQ(call("echo", "ping")["id"], 1);
}

TEST_F(Companions, ChildThatCannotStartFailsWithTheSystemsReason) {
    CompanionHost missing(CompanionConfig{"Z:\\no\\such\\companion.exe", nullptr, nullptr, timers});
    auto r = missing.call("echo", "ping", "{}");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("伴生进程启动失败：")) << r.error().message();
    EXPECT_GT(r.error().message().size(), std::string("伴生进程启动失败：").size());
}

TEST(TimerThread, RunsTimersInDueOrderAndNeverADisarmedOne) {
    tarvok::TimerThread timers;
    std::mutex mu;
    std::vector<int> ran;
    auto note = [&](int n) {
        std::lock_guard lock(mu);
        ran.push_back(n);
    };
    // The disarmed timer is due well before the others, so waiting for them shows it never ran;
    // it is disarmed right after it is armed, and the due times lie far apart, so a stalled
    // thread on a loaded machine cannot change what the test sees.
    const uint64_t dropped = timers.arm(150ms, [&] { note(99); });
    timers.disarm(dropped);
    timers.arm(600ms, [&] { note(3); });
    timers.arm(200ms, [&] { note(1); });
    timers.arm(400ms, [&] { note(2); });
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mu);
        return ran.size() == 3;
    }));
    std::lock_guard lock(mu);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(TimerThread, ATimerDueBeforeTheOneWaitedForWakesTheThread) {
    tarvok::TimerThread timers;
    std::atomic<int> ran{0};
    // The thread goes to sleep until the far timer (given time to get there); the near ones armed
    // then, one after the far one is disarmed, must still run at their own time, long before it.
    const uint64_t distant = timers.arm(std::chrono::minutes(5), [&] { ran += 100; });
    std::this_thread::sleep_for(100ms);
    timers.arm(20ms, [&] { ++ran; });
    ASSERT_TRUE(waitFor([&] { return ran == 1; }));
    timers.disarm(distant);
    std::this_thread::sleep_for(100ms);
    timers.arm(20ms, [&] { ++ran; });
    ASSERT_TRUE(waitFor([&] { return ran == 2; }));
}

}  // namespace
