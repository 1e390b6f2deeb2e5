/*
 * Collects changes per key under a lock and reports them from one worker thread. note() sets or
 * moves a key's due time and wakes the worker, which sleeps until the earliest one, takes out what
 * is due and calls back unlocked.
 */
#include "fs/change_coalescer.h"

#include <utility>
#include <vector>

namespace tarvok {

// A `maxWait` below `quiet` is raised to it, or the cap would cut off every quiet period. The
// thread reads the other members, so it has to stay the last one declared.
ChangeCoalescer::ChangeCoalescer(Clock::duration quiet, Clock::duration maxWait, Fire fire)
    : quiet_(quiet), maxWait_(maxWait < quiet ? quiet : maxWait), fire_(std::move(fire)), thread_([this] { run(); }) {}

ChangeCoalescer::~ChangeCoalescer() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void ChangeCoalescer::note(const std::string& key, const std::string& value) {
    const auto now = Clock::now();
    {
        std::lock_guard lock(mu_);
        auto [it, fresh] = periods_.try_emplace(key, Period{now, now, value});
        Period& p = it->second;
        p.value = value;
        // With quiet 200 ms and maxWait 500 ms, notes at 0, 150, 300 and 450 ms give due times
        // 200, 350, 500 and 500.
        p.due = std::min(now + quiet_, p.first + maxWait_);
    }
    cv_.notify_all();
}

void ChangeCoalescer::cancel(const std::string& key) {
    std::lock_guard lock(mu_);
    periods_.erase(key);
}

bool ChangeCoalescer::pending(const std::string& key) const {
    std::lock_guard lock(mu_);
    return periods_.contains(key);
}

void ChangeCoalescer::run() {
    std::unique_lock lock(mu_);
    while (!stop_) {
        auto next = Clock::time_point::max();
        for (const auto& [key, p] : periods_) next = std::min(next, p.due);
        if (next == Clock::time_point::max()) {
            cv_.wait(lock);
            continue;
        }
        if (Clock::now() < next) {
            // The loop then starts over, since a note or cancel may have changed the earliest due
            // time.
            cv_.wait_until(lock, next);
            continue;
        }
        std::vector<std::pair<std::string, std::string>> due;
        const auto now = Clock::now();
        for (auto it = periods_.begin(); it != periods_.end();) {
            if (it->second.due <= now) {
                due.emplace_back(it->first, std::move(it->second.value));
                it = periods_.erase(it);
            } else {
                ++it;
            }
        }
        lock.unlock();
        for (const auto& [key, value] : due) fire_(key, value);
        lock.lock();
    }
}

}  // namespace tarvok
