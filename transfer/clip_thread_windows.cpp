#include "transfer/clip_thread_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <ole2.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/sta_worker.h"

namespace tarvok {

namespace {

// Never destroyed: stopped and joined by stopClipboardThreads.
StaWorker& clipWorker() {
    static StaWorker* worker = new StaWorker(StaWorkerOptions{"剪贴板线程", StaKind::Ole, kClipQueueCapacity});
    return *worker;
}

struct PendingTask {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    Status result;
};

// Starts the thread once and puts the making of the OLE clipboard window first in its queue, so
// that the window belongs to this thread. Under Wine it is one window for the whole process, owned
// by the thread that first needs it: a thread that then ends leaves it dangling (every later
// OleSetClipboard fails), and one that lives on without a message loop blocks every later write
// that must empty the clipboard. OLE makes the window even for a flush with nothing of ours to
// render.
struct WindowMade {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
};
WindowMade& windowMade() {
    static WindowMade* w = new WindowMade;
    return *w;
}

Status startOnce() {
    Status st = clipWorker().start();
    if (!st) return st;
    static std::once_flag posted;
    std::call_once(posted, [] {
        (void)clipWorker().post([] {
            OleFlushClipboard();
            WindowMade& w = windowMade();
            std::lock_guard lock(w.mu);
            w.done = true;
            w.cv.notify_all();
        });
    });
    return st;
}

}  // namespace

Status startClipboardThread() {
    Status st = startOnce();
    if (!st || clipWorker().onWorkerThread()) return st;
    WindowMade& w = windowMade();
    std::unique_lock lock(w.mu);
    // The first task of the thread: it waits for nothing but the thread's start.
    w.cv.wait_for(lock, kClipTaskLimit, [&] { return w.done; });
    return st;
}

uint32_t clipThreadId() { return clipWorker().threadId(); }

Status runOnClipThread(ClipTask task, std::chrono::milliseconds limit) {
    StaWorker& worker = clipWorker();
    if (worker.onWorkerThread()) return task(ClipTaskContext{[] { return false; }});
    if (Status st = startOnce(); !st) return st;
    auto pending = std::make_shared<PendingTask>();
    Status posted = worker.post([pending, task = std::move(task)] {
        ClipTaskContext ctx{[pending] {
            std::lock_guard lock(pending->mu);
            return pending->abandoned;
        }};
        Status result = task(ctx);
        {
            std::lock_guard lock(pending->mu);
            pending->done = true;
            pending->result = std::move(result);
        }
        pending->cv.notify_all();
    });
    if (!posted) return posted;
    std::unique_lock lock(pending->mu);
    if (!pending->cv.wait_for(lock, limit, [&] { return pending->done; })) {
        pending->abandoned = true;
        return fail("剪贴板线程无响应");
    }
    return pending->result;
}

void stopClipboardThreads() { clipWorker().shutdown(); }

}  // namespace tarvok
