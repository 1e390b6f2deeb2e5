// The watch of a plug-in window's first page load, on a clock whose waits run out when the test
// says: how many times it sets the address again before the page loads, the window goes or it
// gives up, and the real clock's waits. The watch on a real window is in pluginui_windows_test.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/pluginhost/step_load_clock.h"

using namespace tarvok;
using namespace std::chrono_literals;

namespace {

template <class Pred>
bool eventually(Pred pred) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct Case {
    const char* name;
    int runOuts;         // waits the test lets run out, one after another
    bool event;          // then the page loads (or the window goes) during the next wait
    bool reloadFails;    // setting the address again fails (the window went meanwhile)
    int reloads;         // times the address was set again
    std::vector<bool> results;  // what each wait answered
    int logLines;        // lines of the command log: one per re-set, its failure, the giving up
};

TEST(PageLoadWatch, SetsTheAddressAgainUntilThePageLoadsAtMostTwice) {
    const Case cases[] = {
        {"loads at once", 0, true, false, 0, {true}, 0},
        {"loads after the first re-set", 1, true, false, 1, {false, true}, 1},
        {"never loads: two re-sets, then it gives up", 3, false, false, 2, {false, false, false}, 3},
        // The window closed while the address was set: both failures are logged, then its closing
        // ends the third wait.
        {"window closed mid-wait", 2, true, true, 2, {false, false, true}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<test::StepLoadClock>();
        std::atomic<int> reloads{0};
        std::mutex logMu;
        std::vector<std::string> log;
        auto watch = PageLoadWatch::start(
            clock, LoadWatchHooks{[&]() -> Status {
                                      ++reloads;
                                      if (c.reloadFails) return fail("插件窗口已关闭");
                                      return {};
                                  },
                                  [&](std::string_view line) {
                                      std::lock_guard lock(logMu);
                                      log.emplace_back(line);
                                  }});
        for (int i = 0; i < c.runOuts; ++i) {
            ASSERT_TRUE(clock->await([&](const auto& v) { return v.begun == i + 1 && v.blocked == 1; }));
            EXPECT_EQ(reloads, i);
            clock->runOut();
        }
        if (c.event) {
            ASSERT_TRUE(clock->await([&](const auto& v) { return v.begun == c.runOuts + 1 && v.blocked == 1; }));
            watch->end();
        }
        ASSERT_TRUE(eventually([&] { return watch->finished(); }));
        const auto v = clock->view();
        EXPECT_EQ(reloads, c.reloads);
        EXPECT_EQ(v.results, c.results);
        EXPECT_EQ(v.timeouts, std::vector<std::chrono::milliseconds>(c.results.size(), 3500ms));
        std::lock_guard lock(logMu);
        ASSERT_EQ(int(log.size()), c.logLines);
        if (c.reloadFails) {
            EXPECT_NE(log[1].find("插件窗口已关闭"), std::string::npos) << log[1];
        }
        // An end after the watch finished changes nothing.
        watch->end();
        EXPECT_EQ(clock->view().begun, v.begun);
    }
}

TEST(PageLoadWatch, RealWaitsRunOutOrEndAtTheWake) {
    auto clock = systemLoadWatchClock();
    EXPECT_FALSE(clock->waitFor(20ms, [] { return false; }));
    EXPECT_TRUE(clock->waitFor(60s, [] { return true; }));
    // An end from another task wakes the waiter long before its wait would run out.
    std::atomic<bool> ended{false};
    std::thread ender([&] {
        ended = true;
        clock->wake();
    });
    EXPECT_TRUE(clock->waitFor(60s, [&] { return ended.load(); }));
    ender.join();
}

}  // namespace
