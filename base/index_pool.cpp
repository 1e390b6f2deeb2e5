/*
 * The caller and its helper threads pull indices from one atomic counter until it reaches count or
 * a call answers false. The helpers use the locals by reference, so they are joined before the
 * function returns.
 */
#include "base/index_pool.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace tarvok {

void forEachIndexOnThreads(size_t count, unsigned threads, const std::function<bool(size_t)>& work) {
    std::atomic<size_t> next{0};
    std::atomic<bool> stopped{false};
    auto loop = [&] {
        while (!stopped.load(std::memory_order_relaxed)) {
            const size_t i = next.fetch_add(1);
            if (i >= count) return;
            if (!work(i)) stopped = true;
        }
    };
    std::vector<std::thread> helpers;
    const size_t wanted = std::min<size_t>(threads, count);
    // Starts at 1 because the caller is a worker too: 4 threads for 2 items make one helper.
    for (size_t t = 1; t < wanted; ++t) {
        try {
            helpers.emplace_back(loop);
        } catch (const std::system_error&) {
            break;
        }
    }
    loop();
    for (auto& h : helpers) h.join();
}

}  // namespace tarvok
