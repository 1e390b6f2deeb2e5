// Waits of page-load watches that run out only when the test lets them, and what they did.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "pluginhost/pluginui_loadwatch.h"

namespace tarvok::test {

class StepLoadClock final : public LoadWatchClock {
public:
    bool waitFor(std::chrono::milliseconds timeout, const std::function<bool()>& done) override {
        std::unique_lock lock(mu_);
        timeouts_.push_back(timeout);
        ++blocked_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return done() || runOuts_ > 0; });
        --blocked_;
        const bool ended = done();
        if (!ended) --runOuts_;
        results_.push_back(ended);
        cv_.notify_all();
        return ended;
    }
    void wake() override {
        { std::lock_guard lock(mu_); }
        cv_.notify_all();
    }

    // Lets the next wait that looks run out.
    void runOut() {
        {
            std::lock_guard lock(mu_);
            ++runOuts_;
        }
        cv_.notify_all();
    }

    struct View {
        int begun = 0;    // waits begun
        int blocked = 0;  // waits blocking now
        std::vector<bool> results;  // what each wait that returned answered (true: ended by an event)
        std::vector<std::chrono::milliseconds> timeouts;
    };
    View view() {
        std::lock_guard lock(mu_);
        return {int(timeouts_.size()), blocked_, results_, timeouts_};
    }
    // Blocks until `pred(view())` holds (at most `limit`); answers whether it did.
    template <class Pred>
    bool await(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return pred(View{int(timeouts_.size()), blocked_, results_, timeouts_}); });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int blocked_ = 0;
    int runOuts_ = 0;
    std::vector<bool> results_;
    std::vector<std::chrono::milliseconds> timeouts_;
};

}  // namespace tarvok::test
