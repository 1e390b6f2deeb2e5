// The clipboard thread: one thread per process with a single-threaded OLE apartment and a
// message loop, started on first use and alive until the process ends. It owns every hand-built
// data object placed on the clipboard; other programs' requests for their data arrive through
// its message loop. Tasks come from a queue of 16 and run one at a time, in order.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

#include "base/error.h"

namespace tarvok {

inline constexpr size_t kClipQueueCapacity = 16;
inline constexpr std::chrono::milliseconds kClipTaskLimit{15000};

// Starts the thread on the first call; every call returns the start-up error, if any.
Status startClipboardThread();
// The thread's system id, 0 before it has started.
uint32_t clipThreadId();

// A task of the clipboard thread. `late()` tells a task that runs after its caller stopped
// waiting (the wait timed out), so that it can drop work that no one expects any more.
struct ClipTaskContext {
    std::function<bool()> late;
};
using ClipTask = std::function<Status(const ClipTaskContext&)>;

// Queues a task (refused at once when the queue is full), wakes the thread and waits up to
// `limit` for the task's result. A task that timed out stays queued and still runs later.
Status runOnClipThread(ClipTask task, std::chrono::milliseconds limit = kClipTaskLimit);

}  // namespace tarvok
