// The user-interface thread of the window shell: the thread that created it
// and that runs the message loop. Work from other threads reaches it through a
// message-only window: synchronous dispatch (inline when already on the thread,
// otherwise posted and awaited), asynchronous dispatch in order, and one-shot
// timers. No lock is held while dispatched work runs.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "base/error.h"

struct HWND__;
typedef HWND__* HWND;

namespace tarvok::webshell {

class UiThread {
public:
    // Binds the dispatcher to the calling thread (which must run the message loop).
    static Result<std::shared_ptr<UiThread>> create();
    ~UiThread();
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;

    bool onThread() const;
    unsigned long threadId() const { return threadId_; }

    // Runs `fn` on the thread and returns after it ran (inline when called on the thread).
    // From another thread it answers false without running `fn` once the dispatcher is
    // closed: no loop is left to run it, and waiting would never end.
    bool dispatchSync(std::function<void()> fn);
    // Queues `fn`; queued work runs in the order it was queued. Dropped once closed.
    void dispatchAsync(std::function<void()> fn);

    // Runs `fn` once on the thread after `delay`; answers the timer's id (never 0).
    uint64_t setTimer(std::chrono::milliseconds delay, std::function<void()> fn);
    // A cancelled timer never runs (unless it already started).
    void cancelTimer(uint64_t id);

    // Stops taking work: pending and later dispatches are dropped and their waiters released.
    // Called by the owner on the thread before it tears down what dispatched work may touch.
    void close();

private:
    struct Task;
    UiThread() = default;
    static intptr_t __stdcall windowProc(HWND, unsigned, uintptr_t, intptr_t);
    void drain();
    void armTimers();
    void fireTimer(uint64_t id);
    bool enqueue(std::shared_ptr<Task> task);

    unsigned long threadId_ = 0;
    HWND hwnd_ = nullptr;

    mutable std::mutex mu_;  // guards everything below
    bool closed_ = false;
    bool wakePosted_ = false;
    std::deque<std::shared_ptr<Task>> queue_;
    struct Timer {
        std::chrono::milliseconds delay;
        std::function<void()> fn;
        bool armed = false;
    };
    std::map<uint64_t, Timer> timers_;
    uint64_t nextTimer_ = 0;
};

}  // namespace tarvok::webshell
