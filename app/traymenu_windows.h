// The main window and the notification area: bringing the window back from any state (hidden,
// minimised, off-screen, its native window gone) in front of the others, the show-window hotkey's
// toggle, and the tray icon's options (tooltip, menu, clicks).
#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "app/main_window.h"
#include "webshell/application.h"

namespace tarvok {

// The tray icon of the main instance: tooltip "文件管理器", menu "显示", a separator, "退出".
webshell::TrayOptions mainTrayOptions(const MainWindowParts& parts);
// Creates that icon on the application; a right click opens the menu through showTrayMenuWithForeground.
webshell::Tray* createMainTray(webshell::Application& app, const MainWindowParts& parts);

void showMainFromTray(const MainWindowParts& parts);
// Hides the main window when it is visible and focused, else shows it from the tray (UI thread).
void toggleMainWindowHotkey(const MainWindowParts& parts);
// Runs `open` with this thread's input attached to the foreground window's thread.
void showTrayMenuWithForeground(const std::function<void()>& open);
// The shell's main window's native handle while it is a window; nullptr otherwise.
HWND findMainWndWin(const AppShell& shell);
void ensureMainWindowOnScreen(const MainWindowParts& parts);
bool atomicRestoreMain(const MainWindowParts& parts);
void forceMainWindowForeground(const AppShell& shell);

// Input attached to the thread of a foreground window for the guard's life. A foreground thread
// that does not answer within the bound is not attached to (attaching to a hung thread can stall
// the caller): the guard then says it gave up.
class ForegroundInputAttach {
public:
    explicit ForegroundInputAttach(HWND foreground, std::chrono::milliseconds bound = std::chrono::milliseconds(200));
    ~ForegroundInputAttach();
    ForegroundInputAttach(const ForegroundInputAttach&) = delete;
    ForegroundInputAttach& operator=(const ForegroundInputAttach&) = delete;
    bool attached() const { return attached_; }
    bool gaveUp() const { return gaveUp_; }

private:
    unsigned long self_ = 0, other_ = 0;
    bool attached_ = false;
    bool gaveUp_ = false;
};

}  // namespace tarvok
