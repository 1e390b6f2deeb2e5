// Process-wide state of the user-facing instance, set by the entry point:
// the application, the current main window and the quitting flag. Each piece
// has its own lock; helper roles never set any of it.
#pragma once

namespace tarvok::webshell {
class Application;
class Window;
}  // namespace tarvok::webshell

namespace tarvok::host {

webshell::Application* application();  // nullptr until created
void setApplication(webshell::Application* app);

webshell::Window* mainWindow();  // nullptr until created; replaced when the window is re-created
void setMainWindow(webshell::Window* window);

// Set by the tray's "退出", by QuitApp and by the update hand-off; never cleared.
bool appQuitting();
void setAppQuitting();

}  // namespace tarvok::host
