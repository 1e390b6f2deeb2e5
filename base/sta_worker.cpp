#include "base/sta_worker.h"

#include <thread>

#include "base/handles.h"

namespace tarvok {

// One thread of the worker: its queue, its wake-up event, and the flag that tells it to end
// after the task it runs (set when it is abandoned or the worker goes away).
struct StaWorker::Thread {
    std::mutex mu;
    std::deque<std::function<void()>> queue;
    bool stop = false;
    UniqueHandle wake{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    std::atomic<DWORD> id{0};
    std::thread thread;

    void loop() {
        id = GetCurrentThreadId();
        ComApartment apartment(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mu);
                if (stop) break;
                if (!queue.empty()) {
                    task = std::move(queue.front());
                    queue.pop_front();
                }
            }
            if (task) {
                task();
                continue;
            }
            // Wait for work while dispatching the apartment's and the thread's window messages.
            HANDLE h = wake.get();
            if (MsgWaitForMultipleObjectsEx(1, &h, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_OBJECT_0 + 1) {
                MSG msg;
                while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
            }
        }
    }
};

StaWorker::StaWorker(std::string name) : name_(std::move(name)) {}

StaWorker::~StaWorker() {
    std::shared_ptr<Thread> t;
    {
        std::lock_guard lock(mu_);
        t = std::move(current_);
    }
    if (!t) return;
    {
        std::lock_guard lock(t->mu);
        t->stop = true;
    }
    SetEvent(t->wake.get());
    if (t->thread.joinable()) t->thread.join();
}

void StaWorker::startThread() {
    auto t = std::make_shared<Thread>();
    t->thread = std::thread([t] { t->loop(); });
    current_ = std::move(t);
}

void StaWorker::post(std::function<void()> task) {
    std::shared_ptr<Thread> t;
    {
        std::lock_guard lock(mu_);
        if (!current_) startThread();
        t = current_;
        std::lock_guard tl(t->mu);
        t->queue.push_back(std::move(task));
    }
    SetEvent(t->wake.get());
}

void StaWorker::abandonThread() {
    std::lock_guard lock(mu_);
    std::shared_ptr<Thread> old = std::move(current_);
    ++abandoned_;
    startThread();
    if (!old) return;
    std::deque<std::function<void()>> pending;
    {
        std::lock_guard ol(old->mu);
        old->stop = true;
        pending.swap(old->queue);
    }
    // The stuck thread ends after its task; the queue goes on on the new one.
    old->thread.detach();
    {
        std::lock_guard nl(current_->mu);
        for (auto& task : pending) current_->queue.push_back(std::move(task));
    }
    SetEvent(current_->wake.get());
}

bool StaWorker::onWorkerThread() const {
    std::lock_guard lock(mu_);
    return current_ && current_->id.load() == GetCurrentThreadId();
}

DWORD StaWorker::threadId() const {
    std::lock_guard lock(mu_);
    return current_ ? current_->id.load() : 0;
}

int StaWorker::abandonedThreads() const {
    std::lock_guard lock(mu_);
    return abandoned_;
}

}  // namespace tarvok
