// Background tasks of plug-in pages: a page's program started at once, its output collected in
// memory while it runs, polled by the page and cancelled by it. Every task belongs to the page
// token that started it. Output is capped (a talkative program keeps only its latest output), at
// most 64 tasks of all pages together run at a time, and a finished task stays until a poll has
// returned its end (the next start then drops it). Cancelling ends the program and everything it
// started; a program that ends while something it started still holds its output streams is
// finished all the same.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/child_run_windows.h"
#include "base/error.h"

namespace tarvok {

// Appends `bytes`; past 4 MiB (of `cap`) only the latest 2 MiB (half the cap) are kept.
void cappedTaskWrite(std::string& buffer, const char* bytes, size_t n, size_t cap = 4u << 20);

struct PluginTaskLimits {
    size_t running = 64;          // unfinished tasks of all pages together
    size_t outputCap = 4u << 20;  // standard error, and standard output without `full`
    // Standard output with `full`: kept whole up to this much, so that a program whose output
    // never ends can't take the whole program's memory (past it, as for the capped streams, the
    // oldest output goes first).
    size_t fullCap = 64u << 20;
};

struct PluginTaskPoll {
    bool done = false;
    long code = 0;
    std::string error;  // the start's or the wait's message
    std::string out, err;
};

class PluginTasks {
public:
    explicit PluginTasks(PluginTaskLimits limits = {});
    ~PluginTasks();  // cancels every task and waits until each has finished
    PluginTasks(const PluginTasks&) = delete;
    PluginTasks& operator=(const PluginTasks&) = delete;

    // Starts `child` (without a time limit) for the page `token`; its id ("t" + Unix nanoseconds
    // + "-" + a counter). Refused with "后台任务过多（64），请等待或取消进行中的任务" at the limit. A
    // program that can't be started is a task all the same, finished with code −1 and the message
    // ("输出管道创建失败：", "错误管道创建失败：" or "启动失败：" and the system's message); one
    // whose end can't be waited for finishes with code −1 and "执行异常：" and the message.
    Result<std::string> start(const std::string& token, CapturedChild child, bool full);
    // A task finished at once with code −1 and `message` (a program that could not be built).
    Result<std::string> startFailed(const std::string& token, const std::string& message);
    // The task's state and its whole output so far; none for a missing task or another page's.
    std::optional<PluginTaskPoll> poll(const std::string& token, const std::string& id);
    // Ends the running program of a task (a finished one is left as it is); false when missing.
    bool cancel(const std::string& token, const std::string& id);
    // Ends and removes every task of a page.
    void cancelToken(const std::string& token);
    size_t unfinished() const;

private:
    struct Task;
    Result<std::string> enter(const std::shared_ptr<Task>& task);
    void pruneLocked();
    std::shared_ptr<Task> lookup(const std::string& token, const std::string& id);

    PluginTaskLimits limits_;
    mutable std::mutex mu_;  // the table and the counter; taken before a task's own lock
    std::map<std::string, std::shared_ptr<Task>> table_;
    uint64_t counter_ = 0;
    // The workers still running, removed tasks' included, so the destructor can wait for them.
    std::mutex workersMu_;
    std::condition_variable workersDone_;
    size_t workers_ = 0;
    std::map<Task*, std::shared_ptr<Task>> live_;
};

}  // namespace tarvok
