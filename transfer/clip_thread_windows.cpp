#include "transfer/clip_thread_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <ole2.h>

#include <memory>

namespace tarvok {

namespace {

struct PendingTask {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    Status result;
};

}  // namespace

ClipboardThread::ClipboardThread() : worker_(StaWorkerOptions{"剪贴板线程", StaKind::Ole, kClipQueueCapacity}) {}

// Starts the thread once and puts the making of the OLE clipboard window first in its queue, so
// that the window belongs to this thread. Under Wine it is one window for the whole process, owned
// by the thread that first needs it: a thread that then ends leaves it dangling (every later
// OleSetClipboard fails), and one that lives on without a message loop blocks every later write
// that must empty the clipboard. OLE makes the window even for a flush with nothing of ours to
// render.
Status ClipboardThread::startOnce() {
    Status st = worker_.start();
    if (!st) return st;
    std::call_once(windowPosted_, [this] {
        (void)worker_.post([this] {
            OleFlushClipboard();
            std::lock_guard lock(windowMu_);
            windowMade_ = true;
            windowCv_.notify_all();
        });
    });
    return st;
}

Status ClipboardThread::start() {
    Status st = startOnce();
    if (!st || worker_.onWorkerThread()) return st;
    std::unique_lock lock(windowMu_);
    // The first task of the thread: it waits for nothing but the thread's start.
    windowCv_.wait_for(lock, kClipTaskLimit, [&] { return windowMade_; });
    return st;
}

uint32_t ClipboardThread::threadId() const { return worker_.threadId(); }

Status ClipboardThread::run(ClipTask task, std::chrono::milliseconds limit) {
    if (worker_.onWorkerThread()) return task(ClipTaskContext{[] { return false; }});
    if (Status st = startOnce(); !st) return st;
    auto pending = std::make_shared<PendingTask>();
    Status posted = worker_.post([pending, task = std::move(task)] {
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

void ClipboardThread::stop() { worker_.shutdown(); }

}  // namespace tarvok
