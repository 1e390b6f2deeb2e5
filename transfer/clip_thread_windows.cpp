#include "transfer/clip_thread_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <ole2.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace tarvok {

namespace {

constexpr UINT kWakeMessage = WM_APP + 1;

struct PendingTask {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    Status result;
};

struct ClipThread {
    std::once_flag started;
    Status startError;
    std::atomic<uint32_t> threadId{0};
    std::mutex queueMu;
    std::deque<std::function<void()>> queue;
};

ClipThread& state() {
    static ClipThread s;
    return s;
}

void drainQueue() {
    auto& s = state();
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard lock(s.queueMu);
            if (s.queue.empty()) return;
            next = std::move(s.queue.front());
            s.queue.pop_front();
        }
        next();
    }
}

void threadMain(std::mutex* readyMu, std::condition_variable* readyCv, bool* ready) {
    auto& s = state();
    const HRESULT hr = OleInitialize(nullptr);
    MSG msg;
    // Make sure the thread has a message queue before anyone posts to it.
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    if (hr != S_OK && hr != S_FALSE) s.startError = fail(fmt::format("剪贴板线程 OleInitialize 失败 (hr=0x{:08X})", static_cast<uint32_t>(hr)));
    else s.threadId = GetCurrentThreadId();
    {
        std::lock_guard lock(*readyMu);
        *ready = true;
    }
    readyCv->notify_all();
    if (!s.startError) return;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        drainQueue();
    }
    OleUninitialize();
}

}  // namespace

Status startClipboardThread() {
    auto& s = state();
    std::call_once(s.started, [&] {
        std::mutex readyMu;
        std::condition_variable readyCv;
        bool ready = false;
        std::thread(threadMain, &readyMu, &readyCv, &ready).detach();
        std::unique_lock lock(readyMu);
        readyCv.wait(lock, [&] { return ready; });
    });
    return s.startError;
}

uint32_t clipThreadId() { return state().threadId.load(); }

Status runOnClipThread(ClipTask task, std::chrono::milliseconds limit) {
    if (auto st = startClipboardThread(); !st) return st;
    auto& s = state();
    auto pending = std::make_shared<PendingTask>();
    {
        std::lock_guard lock(s.queueMu);
        if (s.queue.size() >= kClipQueueCapacity) return fail("剪贴板线程忙（任务队列已满）");
        s.queue.push_back([pending, task = std::move(task)] {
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
    }
    PostThreadMessageW(s.threadId.load(), kWakeMessage, 0, 0);
    std::unique_lock lock(pending->mu);
    if (!pending->cv.wait_for(lock, limit, [&] { return pending->done; })) {
        pending->abandoned = true;
        return fail("剪贴板线程无响应");
    }
    return pending->result;
}

}  // namespace tarvok
