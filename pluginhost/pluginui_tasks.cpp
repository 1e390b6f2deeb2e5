/*
 * Runs child programs in the background and holds their output until it is polled. start enters a
 * task in the table and gives it to a worker thread, which fills the buffers through a callback
 * and records the outcome. poll copies that state, and a finished task that was polled is dropped
 * at the next enter. Where locks nest, mu_ comes before a task's own mutex; workersMu_ is held
 * apart from both.
 */
#include "pluginhost/pluginui_tasks.h"

#include <winsock2.h>
#include <windows.h>

#include <thread>
#include <vector>

#include "base/handles.h"
#include "base/own_thread.h"

namespace tarvok {

// Keeps the end of the stream. With cap 100, 90 bytes plus 20 make 110, so 60 are erased and the
// last 50 stay. Cutting to half leaves room, so later small writes need not shift the buffer each
// time.
void cappedTaskWrite(std::string& buffer, const char* bytes, size_t n, size_t cap) {
    buffer.append(bytes, n);
    if (buffer.size() > cap) buffer.erase(0, buffer.size() - cap / 2);
}

struct PluginTasks::Task {
    std::string token;
    bool full = false;
    // Manual reset: once set it stays set, so a cancel that comes before anything waits on it is
    // not lost.
    UniqueHandle cancel{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::mutex mu;  // the fields below
    bool done = false, returned = false;
    long code = 0;
    std::string runErr, so, se;
};

namespace {

// The message of a task whose program did not start: which of its pipes, or the start itself,
// failed, with the system's message.
std::string startFailure(const Error& e) {
    for (const Error* at = &e; at; at = at->cause()) {
        if (at->tag() == &kChildOutputPipeFailed) return "输出管道创建失败：" + at->message();
        if (at->tag() == &kChildErrorPipeFailed) return "错误管道创建失败：" + at->message();
    }
    return "启动失败：" + e.message();
}

}  // namespace

PluginTasks::PluginTasks(PluginTaskLimits limits) : limits_(limits) {}

PluginTasks::~PluginTasks() {
    std::unique_lock lock(workersMu_);
    // Workers use `this`, so the members must outlive them: signal first, then wait. The wait
    // releases workersMu_, which a worker needs to sign off.
    for (auto& [raw, task] : live_) SetEvent(task->cancel.get());
    workersDone_.wait(lock, [&] { return workers_ == 0; });
}

void PluginTasks::pruneLocked() {
    for (auto it = table_.begin(); it != table_.end();) {
        std::lock_guard tl(it->second->mu);
        const bool drop = it->second->done && it->second->returned;
        it = drop ? table_.erase(it) : std::next(it);
    }
}

Result<std::string> PluginTasks::enter(const std::shared_ptr<Task>& task) {
    std::string id;
    {
        std::lock_guard lock(mu_);
        pruneLocked();
        size_t running = 0;
        for (auto& [k, t] : table_) {
            std::lock_guard tl(t->mu);
            running += t->done ? 0 : 1;
        }
        if (running >= limits_.running)
            return fail("后台任务过多（" + std::to_string(limits_.running) + "），请等待或取消进行中的任务");
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
        // The counter keeps ids apart when two tasks get the same clock reading.
        id = "t" + std::to_string(ns) + "-" + std::to_string(++counter_);
        table_.emplace(id, task);
    }
    return id;
}

// Records a task that never ran, so that the failure reaches the caller through poll like any
// other outcome.
Result<std::string> PluginTasks::startFailed(const std::string& token, const std::string& message) {
    auto task = std::make_shared<Task>();
    task->token = token;
    task->done = true;
    task->code = -1;
    task->runErr = message;
    return enter(task);
}

Result<std::string> PluginTasks::start(const std::string& token, CapturedChild child, bool full) {
    auto task = std::make_shared<Task>();
    task->token = token;
    task->full = full;
    auto id = enter(task);
    // A refused task must leave before workers_ is raised, or the destructor would wait for a
    // worker that never runs.
    if (!id) return id;
    {
        std::lock_guard wl(workersMu_);
        ++workers_;
        live_.emplace(task.get(), task);
    }
    child.unlimited = true;
    child.cancel = task->cancel.get();
    const size_t outCap = full ? limits_.fullCap : limits_.outputCap, errCap = limits_.outputCap;
    Task* raw = task.get();
    // A raw pointer is enough: the worker's lambda owns both `child` and a shared `task`, so the
    // task outlives the callback even after cancelToken drops it from the table.
    child.onOutput = [raw, outCap, errCap](bool isErr, const char* data, size_t n) {
        std::lock_guard tl(raw->mu);
        if (isErr)
            cappedTaskWrite(raw->se, data, n, errCap);
        else
            cappedTaskWrite(raw->so, data, n, outCap);
    };
    // One worker serves the program's streams and waits for its end (the runner reads both
    // streams and the exit on one thread), then finishes the task.
    runOnOwnThread([this, task, child = std::move(child)]() mutable {
        auto run = runCaptured(child);
        {
            // The outcome and `done` change under one lock, so poll cannot see a finished task
            // without its code.
            std::lock_guard tl(task->mu);
            task->done = true;
            if (!run) {
                task->code = -1;
                task->runErr = startFailure(run.error());
            } else if (!run->waitError.empty()) {
                task->code = -1;
                task->runErr = "执行异常：" + run->waitError;
            } else {
                task->code = run->exitCode;
            }
        }
        std::lock_guard wl(workersMu_);
        live_.erase(task.get());
        // Notified with the lock held, so the destructor cannot go on to destroy the condition
        // variable before this call is over.
        if (--workers_ == 0) workersDone_.notify_all();
    });
    return *id;
}

std::shared_ptr<PluginTasks::Task> PluginTasks::lookup(const std::string& token, const std::string& id) {
    std::lock_guard lock(mu_);
    auto it = table_.find(id);
    // An unknown id and another token's id give the same answer. An empty token matches nothing,
    // even a task stored with one.
    if (it == table_.end() || it->second->token != token || token.empty()) return nullptr;
    return it->second;
}

std::optional<PluginTaskPoll> PluginTasks::poll(const std::string& token, const std::string& id) {
    auto task = lookup(token, id);
    if (!task) return std::nullopt;
    std::lock_guard tl(task->mu);
    PluginTaskPoll p{task->done, task->code, task->runErr, task->so, task->se};
    // Set only once the task is done; a poll midway must not let pruning take a result that was
    // not handed over.
    if (task->done) task->returned = true;
    return p;
}

bool PluginTasks::cancel(const std::string& token, const std::string& id) {
    auto task = lookup(token, id);
    if (!task) return false;
    SetEvent(task->cancel.get());
    return true;
}

void PluginTasks::cancelToken(const std::string& token) {
    std::lock_guard lock(mu_);
    for (auto it = table_.begin(); it != table_.end();) {
        if (it->second->token != token) {
            ++it;
            continue;
        }
        SetEvent(it->second->cancel.get());
        // A running worker holds its own reference and finishes as usual, but poll no longer finds
        // the task and unfinished no longer counts it.
        it = table_.erase(it);
    }
}

size_t PluginTasks::unfinished() const {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (auto& [k, t] : table_) {
        std::lock_guard tl(t->mu);
        n += t->done ? 0 : 1;
    }
    return n;
}

}  // namespace tarvok
