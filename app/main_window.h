// The main window of the user-facing instance: its options, the quit rule,
// the second-launch hand-off, re-creation, and the window methods of the page.
#pragma once
#include <string>
#include <vector>

#include "app/app_shell.h"
#include "app/noactivate_windows.h"
#include "base/event_emitter.h"
#include "webshell/application.h"

namespace tarvok {

class HotkeyRegistry;
class SettingsStore;
class WindowPlacement;

// The main window's option record; the settings are read afresh from `settings` each time.
webshell::WindowOptions mainWindowOptions(SettingsStore& settings, bool hidden);

// What the main window's hooks and the hand-offs to it use: the instance's shell, the program's
// event emitter, the main window's activation control, the system-wide hotkeys (registered again
// after a wake from sleep; none: nothing to register), the main window's remembered placement
// (never none) and the settings its size and the close-to-tray rule come from (never none).
struct MainWindowParts {
    AppShell shell;
    std::shared_ptr<EventEmitter> events;
    MainWindowActivation activation;
    std::shared_ptr<HotkeyRegistry> hotkeys;
    std::shared_ptr<WindowPlacement> placement;
    std::shared_ptr<SettingsStore> settings;
};

// Creates the main window on the shell's application from the options, installs its hooks, makes
// it the shell's main window. Nullptr without an application or when the window fails.
webshell::Window* createMainWindow(const MainWindowParts& parts, bool hidden);

// The application's quit hook: true lets a quit go ahead; otherwise the main window is hidden to the tray.
bool quitHook(const AppShell& shell, SettingsStore& settings);
// Runs in the running instance when a second user-facing start hands over its arguments.
void onSecondLaunch(const MainWindowParts& parts, const webshell::SecondLaunch& launch);
// A new main window with all its hooks, centred, shown and in front (its native window was gone).
void recreateMainWindow(const MainWindowParts& parts);

// Quits from the tray's "退出" or the page: sets the quitting flag, then destroys the application on the UI thread.
void quitApplication(const AppShell& shell);

}  // namespace tarvok
