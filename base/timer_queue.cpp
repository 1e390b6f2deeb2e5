#include "base/timer_queue.h"

namespace tarvok {

TimerThread::TimerThread() : thread_([this] { run(); }) {}

TimerThread::~TimerThread() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        due_.clear();
        when_.clear();
    }
    cv_.notify_all();
    // The last owner may be a callback on the timer thread itself.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

uint64_t TimerThread::arm(std::chrono::milliseconds delay, std::function<void()> fn) {
    std::lock_guard lock(mu_);
    const uint64_t id = ++nextId_;
    const auto at = std::chrono::steady_clock::now() + delay;
    due_.emplace(Due{at, id}, std::move(fn));
    when_.emplace(id, at);
    // Only a timer due before the thread's own wake-up needs to wake it. Most timers are
    // deadlines armed around one read or write and disarmed right after it: waking the thread
    // for each cost more than a pipe read of the data under Wine.
    if (at < sleepsUntil_) cv_.notify_all();
    return id;
}

void TimerThread::disarm(uint64_t id) {
    std::lock_guard lock(mu_);
    auto it = when_.find(id);
    if (it == when_.end()) return;
    due_.erase(Due{it->second, id});
    when_.erase(it);
}

void TimerThread::run() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
        if (due_.empty()) {
            sleepsUntil_ = std::chrono::steady_clock::time_point::max();
            cv_.wait(lock);
            sleepsUntil_ = std::chrono::steady_clock::time_point::min();
            continue;
        }
        auto first = due_.begin();
        if (std::chrono::steady_clock::now() < first->first.at) {
            // A timer disarmed meanwhile still wakes the thread at its time; it then sleeps again.
            sleepsUntil_ = first->first.at;
            cv_.wait_until(lock, first->first.at);
            sleepsUntil_ = std::chrono::steady_clock::time_point::min();
            continue;
        }
        auto fn = std::move(first->second);
        when_.erase(first->first.id);
        due_.erase(first);
        lock.unlock();
        fn();
        lock.lock();
    }
}

}  // namespace tarvok
