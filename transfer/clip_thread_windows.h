// The clipboard threads, both single-threaded OLE apartments with message loops (base/sta_worker),
// started on first use and stopped when the program ends.
//
// The clipboard thread owns every data object placed on the clipboard (ours and the shell's);
// other programs' requests for their data arrive through its message loop. Tasks come from a
// queue of 16 and run one at a time, in order; a caller waits for its task up to a limit, and a
// task that timed out stays queued and still runs later, told that it is late.
//
// The reader thread reads another program's data object (an import of its files may run long), so
// that the clipboard thread keeps serving requests for our own objects meanwhile.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

#include "base/error.h"

namespace tarvok {

inline constexpr size_t kClipQueueCapacity = 16;
inline constexpr std::chrono::milliseconds kClipTaskLimit{15000};

// Starts the clipboard thread on the first call; every call returns the start-up error, if any.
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

// Runs `work` on the reader thread and waits for it to finish.
Status runOnClipReaderThread(const std::function<Status()>& work);

// Ends both threads at the program's end, after their queued tasks.
void stopClipboardThreads();

}  // namespace tarvok
