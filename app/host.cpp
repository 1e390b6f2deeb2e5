/*
 * Holds two process-wide raw pointers behind one mutex, and the quit flag in an atomic. The lock
 * covers only reading or replacing a pointer, not later use of the object, whose lifetime is
 * managed elsewhere.
 */
#include "app/host.h"

#include <atomic>
#include <mutex>

namespace tarvok::host {

namespace {
std::mutex appMu;
webshell::Application* theApp = nullptr;
webshell::Window* theMainWindow = nullptr;
std::atomic<bool> quitting{false};
}  // namespace

webshell::Application* application() {
    std::lock_guard lock(appMu);
    return theApp;
}
void setApplication(webshell::Application* app) {
    std::lock_guard lock(appMu);
    theApp = app;
}
webshell::Window* mainWindow() {
    std::lock_guard lock(appMu);
    return theMainWindow;
}
void setMainWindow(webshell::Window* window) {
    std::lock_guard lock(appMu);
    theMainWindow = window;
}

bool appQuitting() { return quitting.load(); }
void setAppQuitting() { quitting.store(true); }

}  // namespace tarvok::host
