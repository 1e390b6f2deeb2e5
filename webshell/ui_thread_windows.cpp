/*
 * Carries closures from any thread to the one that called create, with mu_ guarding what is stored
 * and window messages serving as the signal. enqueue stores a Task and posts a wake, windowProc
 * passes it to drain, and Task::finish releases a caller blocked in dispatchSync. Timers go a
 * similar way: setTimer stores them, armTimers starts them on the window's thread and fireTimer
 * takes them out and runs them. Once close has set closed_, new work is refused and stored work is
 * discarded, so it has to come before the window goes.
 */
#include "webshell/ui_thread_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <condition_variable>
#include <exception>

namespace tarvok::webshell {

namespace {
constexpr UINT kWakeMessage = WM_APP + 1;  // one queued task is waiting
constexpr UINT kArmMessage = WM_APP + 2;   // timers set from other threads wait to be armed
constexpr wchar_t kClassName[] = L"TarvokUiDispatch";
}  // namespace

// Shared by the queue and the waiting caller, so it lives until both have let go of it.
struct UiThread::Task {
    std::function<void()> fn;
    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;   // ran (or dropped, see ran)
    bool ran = false;
    // Written before finish() takes mu, so a waiter that has seen `finished` under mu can read it.
    std::exception_ptr error;

    void finish(bool didRun) {
        {
            std::lock_guard lock(mu);
            finished = true;
            ran = didRun;
        }
        cv.notify_all();
    }
};

Result<std::shared_ptr<UiThread>> UiThread::create() {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = reinterpret_cast<WNDPROC>(&UiThread::windowProc);
    wc.hInstance = inst;
    wc.lpszClassName = kClassName;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail(lastError("RegisterClassEx(TarvokUiDispatch)"));

    std::shared_ptr<UiThread> t(new UiThread());
    t->threadId_ = GetCurrentThreadId();
    t->hwnd_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, inst, nullptr);
    if (!t->hwnd_) return fail(lastError("CreateWindowEx(TarvokUiDispatch)"));
    // The window holds a raw pointer. Messages that arrive before this line find none and get the
    // default handling.
    SetWindowLongPtrW(t->hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(t.get()));
    return t;
}

UiThread::~UiThread() {
    close();
    if (hwnd_) {
        // Cleared first, so that a late message can't reach the object once it is gone. Windows
        // lets only the creating thread destroy a window.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        if (onThread()) DestroyWindow(hwnd_);
    }
}

bool UiThread::onThread() const { return GetCurrentThreadId() == threadId_; }

bool UiThread::enqueue(std::shared_ptr<Task> task) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    queue_.push_back(std::move(task));
    // At most one wake is outstanding for a non-empty queue; later tasks rely on it. If posting
    // fails, the new task is taken out again, as nothing would run it.
    if (!wakePosted_) {
        if (!PostMessageW(hwnd_, kWakeMessage, 0, 0)) {
            queue_.pop_back();
            return false;
        }
        wakePosted_ = true;
    }
    return true;
}

bool UiThread::dispatchSync(std::function<void()> fn) {
    if (onThread()) {  // already there: run it now, never queue behind ourselves
        fn();
        return true;
    }
    auto task = std::make_shared<Task>();
    task->fn = std::move(fn);
    if (!enqueue(task)) return false;
    std::unique_lock lock(task->mu);
    // The caller must not hold a lock that the user-interface thread may need before it reaches
    // this task, or both wait forever. The predicate covers a task that finished before the wait
    // began.
    task->cv.wait(lock, [&] { return task->finished; });
    if (task->error) std::rethrow_exception(task->error);
    return task->ran;
}

void UiThread::dispatchAsync(std::function<void()> fn) {
    auto task = std::make_shared<Task>();
    task->fn = std::move(fn);
    enqueue(std::move(task));
}

// Runs one task per wake message, posting the next wake first when more wait: a task that
// enters a modal loop (a menu, a dialog) then doesn't hold back the tasks queued after it.
void UiThread::drain() {
    std::shared_ptr<Task> task;
    {
        std::lock_guard lock(mu_);
        // Happens when close emptied the queue after the wake was posted.
        if (queue_.empty()) {
            wakePosted_ = false;
            return;
        }
        task = std::move(queue_.front());
        queue_.pop_front();
        // With A, B and C queued, the wake for B is posted before A runs, so a menu opened by A
        // can pump it and run B meanwhile. If posting fails, the cleared flag makes the next
        // enqueue try again.
        if (queue_.empty() || !PostMessageW(hwnd_, kWakeMessage, 0, 0)) wakePosted_ = false;
    }
    try {
        task->fn();
    } catch (...) {
        task->error = std::current_exception();
    }
    task->finish(true);
}

uint64_t UiThread::setTimer(std::chrono::milliseconds delay, std::function<void()> fn) {
    uint64_t id;
    {
        std::lock_guard lock(mu_);
        if (closed_) return 0;
        // Counting starts at 1, which leaves 0 to mean that the dispatcher is closed.
        id = ++nextTimer_;
        timers_[id] = Timer{delay, std::move(fn), false};
    }
    if (onThread())
        armTimers();
    else
        PostMessageW(hwnd_, kArmMessage, 0, 0);
    return id;
}

void UiThread::cancelTimer(uint64_t id) {
    {
        std::lock_guard lock(mu_);
        if (!timers_.erase(id)) return;
    }
    // From another thread the timer can't be killed here (timers belong to the window's
    // thread); it then fires once, finds nothing and ends itself.
    if (onThread()) KillTimer(hwnd_, static_cast<UINT_PTR>(id));
}

void UiThread::armTimers() {
    std::vector<std::pair<uint64_t, std::chrono::milliseconds>> toArm;
    {
        std::lock_guard lock(mu_);
        for (auto& [id, t] : timers_) {
            if (t.armed) continue;
            // Marked under the lock, so a timer is started once even when several arm messages are
            // waiting; the first one handled takes all unarmed timers. A delay set from another
            // thread counts from here.
            t.armed = true;
            toArm.emplace_back(id, t.delay);
        }
    }
    for (auto& [id, delay] : toArm) {
        // Brings the delay into the range SetTimer supports: 0 ms becomes 10 ms.
        auto ms = std::max<long long>(USER_TIMER_MINIMUM, delay.count());
        SetTimer(hwnd_, static_cast<UINT_PTR>(id), static_cast<UINT>(std::min<long long>(ms, USER_TIMER_MAXIMUM)), nullptr);
    }
}

void UiThread::fireTimer(uint64_t id) {
    // Windows timers repeat until they are killed.
    KillTimer(hwnd_, static_cast<UINT_PTR>(id));  // one shot
    std::function<void()> fn;
    {
        std::lock_guard lock(mu_);
        auto it = timers_.find(id);
        if (it == timers_.end() || closed_) return;
        // Moved out and erased before the call, so `fn` runs without the lock and may set or
        // cancel timers itself.
        fn = std::move(it->second.fn);
        timers_.erase(it);
    }
    try {
        fn();
    } catch (...) {
    }
}

void UiThread::close() {
    std::deque<std::shared_ptr<Task>> dropped;
    std::map<uint64_t, Timer> timers;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        // Swapped out under the lock but released after it, so destructors of captured objects can
        // call back in without deadlock. A second close finds nothing left.
        dropped.swap(queue_);
        timers.swap(timers_);
    }
    if (onThread() && hwnd_) {
        for (auto& [id, t] : timers) KillTimer(hwnd_, static_cast<UINT_PTR>(id));
    }
    // Wakes blocked dispatchSync callers, which then answer false. A task that drain has already
    // taken isn't affected.
    for (auto& t : dropped) t->finish(false);
}

intptr_t __stdcall UiThread::windowProc(HWND hwnd, unsigned msg, uintptr_t wp, intptr_t lp) {
    auto* self = reinterpret_cast<UiThread*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) {
        switch (msg) {
        case kWakeMessage:
            self->drain();
            return 0;
        case kArmMessage:
            self->armTimers();
            return 0;
        case WM_TIMER:
            self->fireTimer(static_cast<uint64_t>(wp));
            return 0;
        }
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace tarvok::webshell
