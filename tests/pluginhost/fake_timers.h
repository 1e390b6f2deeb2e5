// Timers on a clock the test moves by hand: advance() runs, on the test's task, every timer that
// falls due, in due order (also ones armed by those callbacks while they fall within the step).
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <mutex>

#include "base/timer_queue.h"

namespace tarvok::test {

class FakeTimers final : public Timers {
public:
    uint64_t arm(std::chrono::milliseconds delay, std::function<void()> fn) override;
    void disarm(uint64_t id) override;
    void advance(std::chrono::milliseconds step);
    size_t armed() const;

private:
    mutable std::mutex mu_;
    std::chrono::milliseconds now_{0};
    uint64_t nextId_ = 0;
    std::map<uint64_t, std::pair<std::chrono::milliseconds, std::function<void()>>> timers_;
};

}  // namespace tarvok::test
