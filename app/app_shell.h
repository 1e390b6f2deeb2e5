// The user-facing instance as its parts reach it: the application once it exists, the current
// main window and the quitting flag. The composition root makes the one shell of the program and
// hands it to the owners and page methods that need it; the entry point sets the application and
// the main window in it as they are made and clears them when the loop has ended. A copy is a
// handle to the same shell (hooks and tasks keep one); each piece has its own lock, and helper
// roles never set any of it.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <memory>

namespace tarvok::webshell {
class Application;
class Window;
}  // namespace tarvok::webshell

namespace tarvok {

class AppShell {
public:
    AppShell();

    webshell::Application* application() const;  // nullptr until created
    void setApplication(webshell::Application* app) const;

    webshell::Window* mainWindow() const;  // nullptr until created; replaced when the window is re-created
    void setMainWindow(webshell::Window* window) const;
    HWND mainHandle() const;  // the main window's native handle; nullptr when there is none

    // Set by the tray's "退出", by QuitApp and by the update hand-off; never cleared.
    bool quitting() const;
    void setQuitting() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tarvok
