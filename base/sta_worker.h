// One operating-system thread in a single-threaded COM apartment, with a message loop and a task
// queue: callers post work to it and wait for the result, so that COM objects created there are
// created, used and released on that one thread and never cross apartments. A task that does not
// finish within the caller's bound makes the worker give up that thread: the tasks still queued
// move to a fresh thread, and the stuck one ends after its own task (its late result is dropped).
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"

namespace tarvok {

class StaWorker {
public:
    explicit StaWorker(std::string name);
    ~StaWorker();
    StaWorker(const StaWorker&) = delete;
    StaWorker& operator=(const StaWorker&) = delete;

    // Runs `fn` on the worker's thread and returns its result; runs it inline when called on that
    // thread. With a bound, a task not finished when it passes gives `timeoutError` and the
    // thread is abandoned; what was still queued there (this task too, when it had not started)
    // runs on the fresh thread, its result unread.
    template <class T>
    Result<T> run(std::function<Result<T>()> fn, std::optional<std::chrono::milliseconds> bound = std::nullopt,
                  const std::string& timeoutError = "任务超时") {
        if (onWorkerThread()) return fn();
        auto state = std::make_shared<Slot<T>>();
        post([state, fn = std::move(fn)] {
            Result<T> r = fn();
            std::lock_guard lock(state->mu);
            state->value.emplace(std::move(r));
            state->cv.notify_all();
        });
        std::unique_lock lock(state->mu);
        if (bound) {
            if (!state->cv.wait_for(lock, *bound, [&] { return state->value.has_value(); })) {
                lock.unlock();
                abandonThread();
                return fail(timeoutError);
            }
        } else {
            state->cv.wait(lock, [&] { return state->value.has_value(); });
        }
        return std::move(*state->value);
    }

    // Queues `task` on the worker's thread without waiting.
    void post(std::function<void()> task);
    // Gives up the current thread (its running task is stuck): later and still queued tasks run
    // on a fresh one.
    void abandonThread();

    // Whether the calling thread is the worker's current thread.
    bool onWorkerThread() const;
    // The worker's current thread id (0 before its first task).
    DWORD threadId() const;
    // How many threads this worker has given up (a stuck task each).
    int abandonedThreads() const;

private:
    template <class T>
    struct Slot {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<Result<T>> value;
    };
    struct Thread;

    void startThread();  // under mu_

    std::string name_;
    mutable std::mutex mu_;
    std::shared_ptr<Thread> current_;
    int abandoned_ = 0;
};

}  // namespace tarvok
