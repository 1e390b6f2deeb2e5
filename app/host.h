// Process-wide state of the user-facing instance, set by the entry point:
// the application, the current main window, the quitting flag and the event
// emitter. Each piece has its own lock; helper roles never set any of it.
#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace tarvok::webshell {
class Application;
class Window;
}  // namespace tarvok::webshell

namespace tarvok::host {

using Json = nlohmann::json;
using Emitter = std::function<void(const std::string& name, const Json& data)>;

webshell::Application* application();  // nullptr until created
void setApplication(webshell::Application* app);

webshell::Window* mainWindow();  // nullptr until created; replaced when the window is re-created
void setMainWindow(webshell::Window* window);

// Set by the tray's "退出", by QuitApp and by the update hand-off; never cleared.
bool appQuitting();
void setAppQuitting();

// The event emitter. Until it is installed, every event is dropped.
void installEmitter(Emitter emitter);
bool emitterInstalled();
// One payload becomes the event's data; use emitEventList for several, emitEventEmpty for none.
void emitEvent(const std::string& name, const Json& payload);
void emitEventList(const std::string& name, const std::vector<Json>& payloads);
void emitEventEmpty(const std::string& name);

}  // namespace tarvok::host
