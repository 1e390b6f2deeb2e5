/*
 * Loads a plug-in window's page again while its first load has not completed. PageLoadWatch::run
 * loops on its own thread, and window events reach it through end(), which sets a flag and wakes
 * the clock. The two sides share only atomics and the clock, so neither holds a lock while the
 * reload hook runs.
 */
#include "pluginhost/pluginui_loadwatch.h"

#include <condition_variable>
#include <mutex>

#include <fmt/format.h>

#include "base/own_thread.h"

namespace tarvok {

namespace {

class SystemLoadWatchClock final : public LoadWatchClock {
public:
    bool waitFor(std::chrono::milliseconds timeout, const std::function<bool()>& done) override {
        std::unique_lock lock(mu_);
        // The predicate form looks at `done` again after each wake-up, so a spurious one doesn't
        // end the wait.
        return cv_.wait_for(lock, timeout, done);
    }
    void wake() override {
        // Taken once so that a waiter between its look at `done` and its sleep can't miss this.
        { std::lock_guard lock(mu_); }
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
};

}  // namespace

std::shared_ptr<LoadWatchClock> systemLoadWatchClock() { return std::make_shared<SystemLoadWatchClock>(); }

std::shared_ptr<PageLoadWatch> PageLoadWatch::start(std::shared_ptr<LoadWatchClock> clock, LoadWatchHooks hooks) {
    std::shared_ptr<PageLoadWatch> watch(new PageLoadWatch(std::move(clock)));
    // Copied because hooks is moved into the task below, and the log is still needed if that task
    // can't start.
    const auto log = hooks.log;
    // The task holds the watch, so it lives until run returns even if the caller drops its
    // pointer.
    if (!runOnOwnThread([watch, hooks = std::move(hooks)] { watch->run(hooks); })) {
        if (log) log("[extplugin] 插件窗口载入看守无法启动");
        watch->finished_ = true;
    }
    return watch;
}

void PageLoadWatch::run(const LoadWatchHooks& hooks) {
    for (int attempt = 1;; ++attempt) {
        if (clock_->waitFor(kPageLoadWait, [this] { return stopped_.load(); })) break;
        // The last timeout gives up before reloading: with three tries, reloads follow the first
        // and second timeouts only, and the waits add up to 10.5 s.
        if (attempt == kPageLoadTries) {
            if (hooks.log) hooks.log("[extplugin] 插件窗口页面多次载入未完成，不再重试");
            break;
        }
        if (hooks.log) hooks.log(fmt::format("[extplugin] 插件窗口页面 {} ms 内未载入完成，重新载入（第 {} 次）", kPageLoadWait.count(), attempt));
        // A missing reload hook counts as success, and a failed reload doesn't end the loop.
        if (auto s = hooks.reload ? hooks.reload() : Status{}; !s && hooks.log)
            hooks.log("[extplugin] 插件窗口页面重新载入失败：" + s.error().message());
    }
    finished_ = true;
}

void PageLoadWatch::end() {
    // The flag is set before the wake, so the waiter sees it when it looks again. Repeated calls
    // return here.
    if (stopped_.exchange(true)) return;
    clock_->wake();
}

std::shared_ptr<PageLoadWatch> watchPageLoad(webshell::Window& window, std::shared_ptr<LoadWatchClock> clock,
                                             LoadWatchHooks hooks) {
    auto watch = PageLoadWatch::start(std::move(clock), std::move(hooks));
    // The window keeps its listeners as long as it exists; the watch goes once its task returned.
    std::weak_ptr<PageLoadWatch> weak = watch;
    window.on([weak](webshell::WindowEvent event, const std::vector<std::string>&) {
        if (event != webshell::WindowEvent::PageLoaded && event != webshell::WindowEvent::Closed) return;
        if (auto w = weak.lock()) w->end();
    });
    return watch;
}

}  // namespace tarvok
