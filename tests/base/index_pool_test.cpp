// Work spread over threads for one call: every index once, and a stop that still finishes
// everything below the index that stopped it.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/index_pool.h"

using namespace tarvok;

namespace {

TEST(IndexPool, EveryIndexOnceOnSeveralThreads) {
    for (size_t count : {size_t(0), size_t(1), size_t(3), size_t(500)}) {
        SCOPED_TRACE(count);
        std::vector<std::atomic<int>> calls(count);
        // The counters are atomic, but the set is not, so each insert of a thread id needs the
        // lock.
        std::mutex lock;
        std::set<std::thread::id> threads;
        forEachIndexOnThreads(count, 4, [&](size_t i) {
            ++calls[i];
            std::lock_guard g(lock);
            threads.insert(std::this_thread::get_id());
            return true;
        });
        for (size_t i = 0; i < count; ++i) EXPECT_EQ(calls[i], 1) << i;
        // The bound follows the smaller number: 500 indexes allow 4 threads, 3 indexes allow 3,
        // and with 0 the set must stay empty.
        EXPECT_LE(threads.size(), std::min<size_t>(4, count));
    }
}

TEST(IndexPool, AStopFinishesEverythingBeforeIt) {
    const size_t count = 400, stopAt = 100;
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        std::vector<std::atomic<int>> calls(count);
        forEachIndexOnThreads(count, threads, [&](size_t i) {
            ++calls[i];
            return i != stopAt;
        });
        // The index that returns false has itself run, so the range includes 100.
        for (size_t i = 0; i <= stopAt; ++i) EXPECT_EQ(calls[i], 1) << i;
        size_t after = 0;
        for (size_t i = stopAt + 1; i < count; ++i) {
            // With four threads, indexes above 100 may already be under way when the stop arrives,
            // so each may have run once or not at all.
            EXPECT_LE(calls[i], 1) << i;
            after += calls[i];
        }
        if (threads == 1) EXPECT_EQ(after, 0u) << "alone, nothing after the stop starts";
    }
}

}  // namespace
