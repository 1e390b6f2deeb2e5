// The clipboard thread, a single-threaded OLE apartment with a message loop (base/sta_worker),
// started on first use and ended with its owner (or by `stop`, after its queued tasks).
//
// It owns every hand-built data object that we place on the clipboard (device items); other
// programs' requests for their data arrive through its message loop. Tasks come from a queue of
// 16 and run one at a time, in order; a caller waits for its task up to a limit, and a task that
// timed out stays queued and still runs later, told that it is late. The shell's own data object
// and the reading of other programs' objects run on their callers' threads instead
// (transfer/ole_apartment_windows), so they never wait behind a long paste served here.
//
// It also owns the process's OLE clipboard window (see the source), so a process makes one and
// keeps it for as long as anything in it may use the clipboard.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/error.h"
#include "base/sta_worker.h"

namespace tarvok {

inline constexpr size_t kClipQueueCapacity = 16;
inline constexpr std::chrono::milliseconds kClipTaskLimit{15000};

// A task of the clipboard thread. `late()` tells a task that runs after its caller stopped
// waiting (the wait timed out), so that it can drop work that no one expects any more.
struct ClipTaskContext {
    std::function<bool()> late;
};
using ClipTask = std::function<Status(const ClipTaskContext&)>;

class ClipboardThread {
public:
    ClipboardThread();
    ClipboardThread(const ClipboardThread&) = delete;
    ClipboardThread& operator=(const ClipboardThread&) = delete;

    // Starts the thread on the first call; every call returns the start-up error, if any.
    // Callers that put anything on the clipboard from another thread, or read it there, start it
    // first: it owns the process's OLE clipboard window.
    Status start();
    // The thread's system id, 0 before it has started and after it has stopped.
    uint32_t threadId() const;

    // Queues a task (refused at once when the queue is full), wakes the thread and waits up to
    // `limit` for the task's result. A task that timed out stays queued and still runs later.
    // Called on the clipboard thread itself, the task runs at once.
    Status run(ClipTask task, std::chrono::milliseconds limit = kClipTaskLimit);

    // Ends the thread after its queued tasks (at the program's end); it takes no more.
    void stop();

private:
    Status startOnce();

    std::once_flag windowPosted_;
    std::mutex windowMu_;
    std::condition_variable windowCv_;
    bool windowMade_ = false;
    StaWorker worker_;  // last: ended (its queued tasks run) before the members its tasks use go
};

}  // namespace tarvok
