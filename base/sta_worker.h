// One operating-system thread in a single-threaded apartment (plain COM, or OLE for the clipboard
// and drag and drop), with a message loop and a task queue: callers post work to it and wait for
// the result, so that COM objects created there are created, used and released on that one thread
// and never cross apartments. The loop takes one task, then one message, in turn, so neither a
// stream of tasks starves the apartment's messages nor a flood of messages the tasks.
//
// A task that does not finish within the caller's bound makes the worker give up that thread: the
// tasks still queued move to a fresh thread, and the stuck one ends after its own task (its late
// result is dropped). `shutdown` lets the queued tasks run, ends the thread and joins it; a thread
// stuck past the shutdown bound is given up like a timed-out one.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"

namespace tarvok {

enum class StaKind {
    Com,  // CoInitializeEx, apartment-threaded
    Ole,  // OleInitialize: also the clipboard, drag and drop and in-place activation
};

struct StaWorkerOptions {
    std::string name;             // in messages: "剪贴板线程", "菜单线程"
    StaKind kind = StaKind::Com;
    size_t queueLimit = 0;        // tasks waiting to start; 0: no limit
};

inline constexpr std::chrono::milliseconds kStaShutdownBound{2000};

class StaWorker {
public:
    explicit StaWorker(StaWorkerOptions options);
    explicit StaWorker(std::string name, StaKind kind = StaKind::Com);
    ~StaWorker();  // shutdown(kStaShutdownBound)
    StaWorker(const StaWorker&) = delete;
    StaWorker& operator=(const StaWorker&) = delete;

    // Runs `fn` on the worker's thread and returns its result; runs it inline when called on that
    // thread. With a bound, a task not finished when it passes gives `timeoutError` and the
    // thread is abandoned; what was still queued there (this task too, when it had not started)
    // runs on the fresh thread, its result unread. A refused post is the result.
    template <class T>
    Result<T> run(std::function<Result<T>()> fn, std::optional<std::chrono::milliseconds> bound = std::nullopt,
                  const std::string& timeoutError = "任务超时") {
        if (onWorkerThread()) return fn();
        auto state = std::make_shared<Slot<T>>();
        Status posted = post([state, fn = std::move(fn)] {
            Result<T> r = fn();
            std::lock_guard lock(state->mu);
            state->value.emplace(std::move(r));
            state->cv.notify_all();
        });
        if (!posted) return fail(posted.error());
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

    // Starts the thread when none runs and gives the apartment's set-up error, if any.
    Status start();
    // Queues `task` on the worker's thread without waiting. Refused when the thread cannot set up
    // its apartment, when `queueLimit` tasks already wait, or after `shutdown`.
    Status post(std::function<void()> task);
    // Gives up the current thread (its running task is stuck): later and still queued tasks run
    // on a fresh one.
    void abandonThread();
    // Takes no more tasks, lets the queued ones run and joins the thread; a thread not done within
    // `bound` is given up instead (it ends after its task).
    void shutdown(std::chrono::milliseconds bound = kStaShutdownBound);

    // Whether the calling thread is the worker's current thread.
    bool onWorkerThread() const;
    // The worker's current thread id (0 before its first task and after shutdown).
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

    Status startThread();  // under mu_

    StaWorkerOptions options_;
    mutable std::mutex mu_;
    std::shared_ptr<Thread> current_;
    bool stopped_ = false;
    int abandoned_ = 0;
};

}  // namespace tarvok
