// The clipboard thread, a single-threaded OLE apartment with a message loop (base/sta_worker),
// started on first use and stopped when the program ends.
//
// It owns every hand-built data object that we place on the clipboard (device items); other
// programs' requests for their data arrive through its message loop. Tasks come from a queue of
// 16 and run one at a time, in order; a caller waits for its task up to a limit, and a task that
// timed out stays queued and still runs later, told that it is late. The shell's own data object
// and the reading of other programs' objects run on their callers' threads instead
// (transfer/ole_apartment_windows), so they never wait behind a long paste served here.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

#include "base/error.h"

namespace tarvok {

inline constexpr size_t kClipQueueCapacity = 16;
inline constexpr std::chrono::milliseconds kClipTaskLimit{15000};

// Starts the clipboard thread on the first call; every call returns the start-up error, if any.
// Callers that put anything on the clipboard from another thread, or read it there, start it
// first: it owns the process's OLE clipboard window (see the source).
Status startClipboardThread();
// The clipboard thread's system id, 0 before it has started and after it has stopped.
uint32_t clipThreadId();

// A task of the clipboard thread. `late()` tells a task that runs after its caller stopped
// waiting (the wait timed out), so that it can drop work that no one expects any more.
struct ClipTaskContext {
    std::function<bool()> late;
};
using ClipTask = std::function<Status(const ClipTaskContext&)>;

// Queues a task (refused at once when the queue is full), wakes the thread and waits up to
// `limit` for the task's result. A task that timed out stays queued and still runs later. Called
// on the clipboard thread itself, the task runs at once.
Status runOnClipThread(ClipTask task, std::chrono::milliseconds limit = kClipTaskLimit);

// Ends the thread at the program's end, after its queued tasks.
void stopClipboardThreads();

}  // namespace tarvok
