#include "base/sta_worker.h"

#include <ole2.h>

#include <atomic>
#include <deque>
#include <thread>

#include <fmt/format.h>

#include "base/handles.h"

namespace tarvok {

namespace {

// The thread's apartment for the life of its loop.
class Apartment {
public:
    Apartment(StaKind kind, const std::string& name) : kind_(kind) {
        hr_ = kind == StaKind::Ole ? OleInitialize(nullptr)
                                   : CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        if (FAILED(hr_))
            error_ = Error(fmt::format("{} {} 失败 (hr=0x{:08X})", name, kind == StaKind::Ole ? "OleInitialize" : "CoInitializeEx",
                                       static_cast<uint32_t>(hr_)));
    }
    ~Apartment() {
        if (FAILED(hr_)) return;
        if (kind_ == StaKind::Ole) OleUninitialize();
        else CoUninitialize();
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
    Status status() const {
        if (FAILED(hr_)) return fail(error_);
        return {};
    }

private:
    StaKind kind_;
    HRESULT hr_;
    Error error_;
};

}  // namespace

// One thread of the worker: its queue, its wake-up event, and the flag that tells it to end once
// its queue is empty (set when it is abandoned, its queue moved away, or the worker shuts down).
struct StaWorker::Thread {
    std::mutex mu;
    std::deque<std::function<void()>> queue;
    bool stop = false;
    UniqueHandle wake{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    UniqueHandle ended{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<DWORD> id{0};
    std::thread thread;

    std::mutex readyMu;
    std::condition_variable readyCv;
    bool ready = false;
    Status setup;

    void loop(StaKind kind, const std::string& name) {
        id = GetCurrentThreadId();
        MSG msg;
        // The thread's message queue exists before anyone posts to it.
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        {
            Apartment apartment(kind, name);
            {
                std::lock_guard lock(readyMu);
                setup = apartment.status();
                ready = true;
            }
            readyCv.notify_all();
            if (apartment.status()) pump();
        }
        SetEvent(ended.get());
    }

    // One task, then one message, in turn; waits when there is neither.
    void pump() {
        MSG msg;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mu);
                if (!queue.empty()) {
                    task = std::move(queue.front());
                    queue.pop_front();
                } else if (stop) {
                    return;
                }
            }
            if (task) task();
            const bool message = PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
            // A quit message (from code running here that was not ours to end the thread) is dropped.
            if (message && msg.message != WM_QUIT) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (task || message) continue;
            HANDLE h = wake.get();
            MsgWaitForMultipleObjectsEx(1, &h, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        }
    }
};

StaWorker::StaWorker(StaWorkerOptions options) : options_(std::move(options)) {}

StaWorker::StaWorker(std::string name, StaKind kind) : options_{std::move(name), kind, 0} {}

StaWorker::~StaWorker() { shutdown(kStaShutdownBound); }

Status StaWorker::startThread() {
    auto t = std::make_shared<Thread>();
    t->thread = std::thread([t, kind = options_.kind, name = options_.name] { t->loop(kind, name); });
    Status setup;
    {
        std::unique_lock lock(t->readyMu);
        t->readyCv.wait(lock, [&] { return t->ready; });
        setup = t->setup;
    }
    if (!setup) {
        t->thread.join();  // it has ended: nothing runs without the apartment
        return setup;
    }
    current_ = std::move(t);
    return {};
}

Status StaWorker::start() {
    std::lock_guard lock(mu_);
    if (stopped_) return fail(options_.name + "已停止");
    if (current_) return {};
    return startThread();
}

Status StaWorker::post(std::function<void()> task) {
    std::shared_ptr<Thread> t;
    {
        std::lock_guard lock(mu_);
        if (stopped_) return fail(options_.name + "已停止");
        if (!current_)
            if (auto started = startThread(); !started) return started;
        t = current_;
        std::lock_guard tl(t->mu);
        if (options_.queueLimit && t->queue.size() >= options_.queueLimit)
            return fail(options_.name + "忙（任务队列已满）");
        t->queue.push_back(std::move(task));
    }
    SetEvent(t->wake.get());
    return {};
}

void StaWorker::abandonThread() {
    std::lock_guard lock(mu_);
    std::shared_ptr<Thread> old = std::move(current_);
    if (!stopped_ && !startThread()) {
        // No fresh thread can be had: the queue stays where it is.
        current_ = std::move(old);
        return;
    }
    ++abandoned_;
    if (!old) return;
    std::deque<std::function<void()>> pending;
    {
        std::lock_guard ol(old->mu);
        old->stop = true;
        pending.swap(old->queue);
    }
    // The stuck thread ends after its task; the queue goes on on the new one.
    old->thread.detach();
    SetEvent(old->wake.get());
    if (!current_) return;
    {
        std::lock_guard nl(current_->mu);
        for (auto& task : pending) current_->queue.push_back(std::move(task));
    }
    SetEvent(current_->wake.get());
}

void StaWorker::shutdown(std::chrono::milliseconds bound) {
    std::shared_ptr<Thread> t;
    {
        std::lock_guard lock(mu_);
        stopped_ = true;
        t = std::move(current_);
    }
    if (!t) return;
    {
        std::lock_guard lock(t->mu);
        t->stop = true;
    }
    SetEvent(t->wake.get());
    if (t->id.load() == GetCurrentThreadId()) {
        t->thread.detach();  // called from one of its own tasks: it ends when that task returns
        return;
    }
    if (WaitForSingleObject(t->ended.get(), DWORD(bound.count())) == WAIT_OBJECT_0) {
        t->thread.join();
        return;
    }
    t->thread.detach();
    std::lock_guard lock(mu_);
    ++abandoned_;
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
