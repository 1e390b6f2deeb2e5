// The main window of the user-facing instance: its options, the quit rule,
// the second-launch hand-off, re-creation, and the window methods of the page.
#pragma once
#include <string>
#include <vector>

#include "webshell/application.h"

namespace tarvok {

// The main window's option record; the settings are read afresh each time.
webshell::WindowOptions mainWindowOptions(bool hidden);

// Creates the main window from the options, installs its hooks, makes it the current main window.
webshell::Window* createMainWindow(webshell::Application& app, bool hidden);

// The application's quit hook: true lets a quit go ahead; otherwise the main window is hidden to the tray.
bool quitHook();
// Runs in the running instance when a second user-facing start hands over its arguments.
void onSecondLaunch(const webshell::SecondLaunch& launch);
// A new main window with all its hooks, centred, shown and in front (its native window was gone).
void recreateMainWindow();

// Marks a hidden start whose stored state was maximised: the first show maximises the window.
void setStartMaximised();

// Quits from the tray's "退出" or the page: sets the quitting flag, then destroys the application on the UI thread.
void quitApplication();

}  // namespace tarvok
