// One-shot timers for owners that run without the application's user-interface thread (helper
// children, the parent side of long-lived children, tests). `Timers` is the seam: the program
// uses a `TimerThread`; tests hand in a clock they advance by hand.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace tarvok {

class Timers {
public:
    virtual ~Timers() = default;
    // Runs `fn` once after `delay`, never on the caller's task and never inside arm(); answers an
    // id that is never 0.
    virtual uint64_t arm(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    // A disarmed timer does not run; one already running is not waited for (so a callback may take
    // locks that the disarming caller holds). Unknown ids are ignored.
    virtual void disarm(uint64_t id) = 0;
};

// Timers on one thread of their own, in order of their due time; callbacks run on that thread
// without the queue's lock held. The destructor drops the timers not yet due and joins the thread.
class TimerThread final : public Timers {
public:
    TimerThread();
    ~TimerThread() override;
    TimerThread(const TimerThread&) = delete;
    TimerThread& operator=(const TimerThread&) = delete;

    uint64_t arm(std::chrono::milliseconds delay, std::function<void()> fn) override;
    void disarm(uint64_t id) override;

private:
    void run();

    struct Due {
        std::chrono::steady_clock::time_point at;
        uint64_t id;
        bool operator<(const Due& o) const { return at != o.at ? at < o.at : id < o.id; }
    };
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<Due, std::function<void()>> due_;
    std::map<uint64_t, std::chrono::steady_clock::time_point> when_;
    uint64_t nextId_ = 0;
    // When the thread wakes up by itself: max while it waits for any timer, min while it is awake
    // (it looks at the queue before it sleeps again, so nothing needs to wake it then).
    std::chrono::steady_clock::time_point sleepsUntil_ = std::chrono::steady_clock::time_point::min();
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tarvok
