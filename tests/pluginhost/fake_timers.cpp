/*
 * Keeps callbacks by id in a map, on a clock that advance() moves; one mutex guards both.
 * advance() takes out one due timer at a time and searches again, so a callback may arm or disarm
 * others.
 */
#include "tests/pluginhost/fake_timers.h"

namespace tarvok::test {

uint64_t FakeTimers::arm(std::chrono::milliseconds delay, std::function<void()> fn) {
    std::lock_guard lock(mu_);
    timers_[++nextId_] = {now_ + delay, std::move(fn)};
    return nextId_;
}

void FakeTimers::disarm(uint64_t id) {
    std::lock_guard lock(mu_);
    timers_.erase(id);
}

size_t FakeTimers::armed() const {
    std::lock_guard lock(mu_);
    return timers_.size();
}

void FakeTimers::advance(std::chrono::milliseconds step) {
    std::unique_lock lock(mu_);
    const auto end = now_ + step;
    for (;;) {
        auto next = timers_.end();
        // The strict comparison leaves a tie to the lower id, the timer armed first.
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (it->second.first <= end && (next == timers_.end() || it->second.first < next->second.first)) next = it;
        if (next == timers_.end()) break;
        now_ = next->second.first;
        auto fn = std::move(next->second.second);
        timers_.erase(next);
        // The mutex is not recursive: a callback that calls arm() with it held would deadlock.
        lock.unlock();
        fn();
        lock.lock();
    }
    now_ = end;
}

}  // namespace tarvok::test
