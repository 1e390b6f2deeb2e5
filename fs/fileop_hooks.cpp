#include "fs/fileop_hooks.h"

#include <mutex>

namespace tarvok {

namespace {
std::mutex hooksMu;  // guards the three records below; never held while a hook runs
FileOpWindowHooks windowHooks;
HangWatchHooks watchHooks;
std::function<void(std::string_view)> askLogFn;

FileOpWindowHooks currentWindowHooks() {
    std::lock_guard lock(hooksMu);
    return windowHooks;
}
HangWatchHooks currentWatchHooks() {
    std::lock_guard lock(hooksMu);
    return watchHooks;
}
}  // namespace

void installFileOpWindowHooks(FileOpWindowHooks hooks) {
    std::lock_guard lock(hooksMu);
    windowHooks = std::move(hooks);
}
void installHangWatchHooks(HangWatchHooks hooks) {
    std::lock_guard lock(hooksMu);
    watchHooks = std::move(hooks);
}
void installAskLog(std::function<void(std::string_view)> log) {
    std::lock_guard lock(hooksMu);
    askLogFn = std::move(log);
}

void fileOpWindowEnsure() {
    if (auto f = currentWindowHooks().ensure) f();
}
void fileOpWindowRelease() {
    if (auto f = currentWindowHooks().release) f();
}
void fileOpWindowRaise() {
    if (auto f = currentWindowHooks().raise) f();
}
bool opWinUIAvailable() {
    auto f = currentWindowHooks().canAskInWindow;
    return f ? f() : true;
}
void hangWatchAdd(const std::string& tag) {
    if (auto f = currentWatchHooks().add) f(tag);
}
void hangWatchDone() {
    if (auto f = currentWatchHooks().done) f();
}
void askLog(std::string_view line) {
    std::function<void(std::string_view)> f;
    {
        std::lock_guard lock(hooksMu);
        f = askLogFn;
    }
    if (f) f(line);
}

}  // namespace tarvok
