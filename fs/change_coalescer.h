// Per-key quiet-period timers for change notifications. A change starts or
// restarts its key's quiet period; when a key stays quiet for `quiet`, its
// callback runs once. A key that keeps changing still fires `maxWait` after its
// first unreported change, so a long burst (an unpacked archive, a build) gives
// a bounded number of calls and the pane sees its folder during the burst; a
// change after a call starts a new period, so the last change is never lost.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tarvok {

class ChangeCoalescer {
public:
    using Clock = std::chrono::steady_clock;
    using Fire = std::function<void(const std::string& key, const std::string& value)>;

    ChangeCoalescer(Clock::duration quiet, Clock::duration maxWait, Fire fire);
    ~ChangeCoalescer();
    ChangeCoalescer(const ChangeCoalescer&) = delete;
    ChangeCoalescer& operator=(const ChangeCoalescer&) = delete;

    // Notes a change of `key`; `value` is what the callback gets (the newest one wins).
    void note(const std::string& key, const std::string& value);
    // Drops the key's pending period, if any; its callback no longer runs for it.
    void cancel(const std::string& key);
    bool pending(const std::string& key) const;

private:
    struct Period {
        Clock::time_point first, due;
        std::string value;
    };
    void run();

    const Clock::duration quiet_, maxWait_;
    const Fire fire_;
    mutable std::mutex mu_;  // guards periods_ and stop_; never held while a callback runs
    std::condition_variable cv_;
    std::map<std::string, Period> periods_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace tarvok
