#include "app/host.h"

#include <atomic>
#include <mutex>

namespace tarvok::host {

namespace {
std::mutex appMu;
webshell::Application* theApp = nullptr;
webshell::Window* theMainWindow = nullptr;
std::atomic<bool> quitting{false};
std::mutex emitterMu;
Emitter theEmitter;

Emitter currentEmitter() {
    std::lock_guard lock(emitterMu);
    return theEmitter;
}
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

void installEmitter(Emitter emitter) {
    std::lock_guard lock(emitterMu);
    theEmitter = std::move(emitter);
}
bool emitterInstalled() { return static_cast<bool>(currentEmitter()); }

void emitEvent(const std::string& name, const Json& payload) {
    if (auto e = currentEmitter()) e(name, payload);
}
void emitEventList(const std::string& name, const std::vector<Json>& payloads) {
    if (payloads.size() == 1) return emitEvent(name, payloads.front());
    if (auto e = currentEmitter()) e(name, payloads.empty() ? Json(nullptr) : Json(payloads));
}
void emitEventEmpty(const std::string& name) {
    if (auto e = currentEmitter()) e(name, Json(nullptr));
}

}  // namespace tarvok::host
