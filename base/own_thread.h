// Work on a thread of its own that nobody waits for (a job, a watch loop, a late clean-up).
//
// Such threads are not made with std::thread and detach(): the thread library's detach races
// with the end of a thread that is already finishing, and under load the library then hands one
// thread's record to two new threads, one of which starts with the other's arguments (or none)
// and dies reading them. Here the system makes the thread and the task travel on the heap.
#pragma once
#include <memory>
#include <type_traits>
#include <utility>

namespace tarvok {

namespace own_thread_detail {
using Entry = void (*)(void* task);
// Starts a thread that calls entry(task); false, and nothing started, when none can be made.
bool start(Entry entry, void* task);
}  // namespace own_thread_detail

// Runs `task` (any callable, also one that can only be moved) on a new thread; false, with the
// task destroyed unrun, when no thread can be made. A task that lets an exception escape ends
// the process through std::terminate, as a std::thread's would.
template <class F>
bool runOnOwnThread(F&& task) {
    using Task = std::decay_t<F>;
    auto held = std::make_unique<Task>(std::forward<F>(task));
    const own_thread_detail::Entry entry = [](void* p) noexcept {
        std::unique_ptr<Task> t(static_cast<Task*>(p));
        (*t)();
    };
    if (!own_thread_detail::start(entry, held.get())) return false;
    held.release();
    return true;
}

}  // namespace tarvok
