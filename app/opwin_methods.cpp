// The file-operation window in the program: its clock on the application's timers and
// user-interface thread, its hooks into the rest of the program, and the page methods of its page.
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "base/diag_windows.h"
#include "app/file_service.h"
#include "app/opwin_windows.h"
#include "base/own_thread.h"
#include "fs/fileop_state.h"
#include "fs/pendingask.h"
#include "webshell/application.h"

namespace tarvok {

namespace {

// Timers and posted work of the shell's application; nothing runs once the application is gone.
class AppOpWinClock final : public OpWinClock {
public:
    // Keeps the shell, not the application, and asks for the application on every call.
    explicit AppOpWinClock(AppShell shell) : shell_(std::move(shell)) {}
    // Returns 0 when there is no application; callers read 0 as "no timer", and disarm ignores it.
    uint64_t arm(std::chrono::milliseconds delay, std::function<void()> fn) override {
        auto* app = shell_.application();
        return app ? app->setTimer(delay, std::move(fn)) : 0;
    }
    void disarm(uint64_t id) override {
        if (auto* app = shell_.application(); app && id) app->cancelTimer(id);
    }
    // Without an application the work is dropped, not run on the caller's thread.
    void post(std::function<void()> fn) override {
        if (auto* app = shell_.application()) app->dispatchAsync(std::move(fn));
    }
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }

private:
    const AppShell shell_;
};

// Builds the controller's links to the program. The lambdas own copies of the shell and the shared
// pointers, so they stay usable for as long as the controller keeps them.
OpWinHooks programHooks(std::shared_ptr<EventEmitter> events, const AppShell& shell,
                        std::shared_ptr<FileOpRegistry> ops, std::shared_ptr<PendingAsks> asks) {
    OpWinHooks h;
    h.createWindow = [shell](const webshell::WindowOptions& o) -> webshell::Window* {
        auto* app = shell.application();
        return app ? app->createWindow(o) : nullptr;
    };
    h.activeNow = [ops] { return ops->activeNow() > 0; };
    // Cancelling waits up to 5 s for the operations to end: never on the caller's task.
    h.cancelAllOps = [ops] { runOnOwnThread([ops] { (void)ops->cancelAll(); }); };
    h.unblockPendingAsks = [asks] { asks->unblockAll(); };
    h.events = std::move(events);
    h.log = [](std::string_view line) { cmdDiag(line); };
    h.mainWindow = [shell]() -> HWND { return shell.mainHandle(); };
    return h;
}

}  // namespace

// clock_ is built from shell_, so the class must declare shell_ before it: members are initialised
// in declaration order, whatever the order of this list.
OpWindowSlot::OpWindowSlot(std::shared_ptr<EventEmitter> events, AppShell shell)
    : events_(std::move(events)), shell_(std::move(shell)), clock_(std::make_unique<AppOpWinClock>(shell_)) {}

OpWindowSlot::~OpWindowSlot() = default;

// The controller is built before the lock is taken, so mu_ covers just the pointer swap. It keeps
// a reference to *clock_, which this slot owns, so the slot has to outlive it.
void OpWindowSlot::start(std::shared_ptr<FileOpRegistry> ops, std::shared_ptr<PendingAsks> asks) {
    auto made = OpWindowController::create(*clock_, programHooks(events_, shell_, std::move(ops), std::move(asks)));
    std::lock_guard lock(mu_);
    controller_ = std::move(made);
}

// Drops the slot's reference. A call already running on a copy from controller() finishes on it;
// later calls find no controller and do nothing.
void OpWindowSlot::stop() {
    std::lock_guard lock(mu_);
    controller_.reset();
}

// Hands out a copy, so the controller's methods run outside this lock and can't be destroyed under
// a caller.
std::shared_ptr<OpWindowController> OpWindowSlot::controller() const {
    std::lock_guard lock(mu_);
    return controller_;
}

void OpWindowSlot::ensure() {
    if (auto c = controller()) c->ensure();
}
void OpWindowSlot::release() {
    if (auto c = controller()) c->release();
}
void OpWindowSlot::raise() {
    if (auto c = controller()) c->raise();
}
// Without a controller the answer is yes; a no comes just from a controller whose window has been
// given up.
bool OpWindowSlot::canAskInWindow() {
    auto c = controller();
    return !c || c->uiAvailable();
}

// The methods look the controller up on each call, so a page that calls before start or after stop
// gets a normal return with no effect.
void bindOpWindowMethods(webshell::MethodTable& table, std::shared_ptr<OpWindowSlot> slot) {
    webshell::bindMethod(table, "FileOpWindowReady", [slot] {
        if (auto c = slot->controller()) c->ready();
    });
    webshell::bindMethod(table, "FileOpWindowDrag", [slot] {
        if (auto c = slot->controller()) c->drag();
    });
    webshell::bindMethod(table, "FileOpWindowSetMode", [slot](std::string mode) {
        if (auto c = slot->controller()) c->setMode(mode);
    });
    webshell::bindMethod(table, "FileOpWindowSetContentHeight", [slot](int height) {
        if (auto c = slot->controller()) c->setContentHeight(height);
    });
    webshell::bindMethod(table, "FileOpWindowClose", [slot] {
        if (auto c = slot->controller()) c->closeByPage();
    });
}

}  // namespace tarvok
