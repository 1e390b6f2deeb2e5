/*
 * Each copy of an AppShell shares one State, so the const setters change what every other copy
 * reads. The mutex covers only reading and writing the two pointers: a getter returns after
 * unlocking, and the object's lifetime is the caller's concern. The quitting flag is atomic and
 * needs no lock.
 */
#include "app/app_shell.h"

#include <atomic>
#include <mutex>

#include "webshell/window.h"

namespace tarvok {

struct AppShell::State {
    mutable std::mutex mu;  // guards the two pointers
    webshell::Application* app = nullptr;
    webshell::Window* mainWindow = nullptr;
    std::atomic<bool> quitting{false};
};

AppShell::AppShell() : state_(std::make_shared<State>()) {}

webshell::Application* AppShell::application() const {
    std::lock_guard lock(state_->mu);
    return state_->app;
}
void AppShell::setApplication(webshell::Application* app) const {
    std::lock_guard lock(state_->mu);
    state_->app = app;
}

webshell::Window* AppShell::mainWindow() const {
    std::lock_guard lock(state_->mu);
    return state_->mainWindow;
}
void AppShell::setMainWindow(webshell::Window* window) const {
    std::lock_guard lock(state_->mu);
    state_->mainWindow = window;
}
// The pointer is fetched once, so the null test and the hwnd() call concern the same window even
// if another thread replaces it in between.
HWND AppShell::mainHandle() const {
    auto* w = mainWindow();
    return w ? w->hwnd() : static_cast<HWND>(nullptr);
}

bool AppShell::quitting() const { return state_->quitting.load(); }
void AppShell::setQuitting() const { state_->quitting.store(true); }

}  // namespace tarvok
