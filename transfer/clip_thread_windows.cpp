#include "transfer/clip_thread_windows.h"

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

StaWorker& readerWorker() {
    static StaWorker* worker = new StaWorker(StaWorkerOptions{"剪贴板读取线程", StaKind::Ole, 0});
    return *worker;
}

struct PendingTask {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    Status result;
};

}  // namespace

Status startClipboardThread() { return clipWorker().start(); }

uint32_t clipThreadId() { return clipWorker().threadId(); }

Status runOnClipThread(ClipTask task, std::chrono::milliseconds limit) {
    StaWorker& worker = clipWorker();
    if (worker.onWorkerThread()) return task(ClipTaskContext{[] { return false; }});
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

Status runOnClipReaderThread(const std::function<Status()>& work) {
    auto ran = readerWorker().run<bool>([&]() -> Result<bool> {
        if (auto st = work(); !st) return fail(st.error());
        return true;
    });
    if (!ran) return fail(ran.error());
    return {};
}

void stopClipboardThreads() {
    readerWorker().shutdown();
    clipWorker().shutdown();
}

}  // namespace tarvok
