/*
 * Creates the main window, connects it to its helpers and decides what a quit, a second launch or
 * a lost window leads to. createMainWindow builds the options from the settings, installs the
 * hooks, and only then makes the window known through the shell and the activation control.
 * Re-creation, hiding to the tray and quitting pass through dispatchSync of the application, which
 * is fetched from the shell and checked for null each time.
 */
#include "app/main_window.h"

#include <atomic>

#include "base/diag_windows.h"
#include "app/file_service.h"
#include "app/filedrop_windows.h"
#include "app/globalhotkey_windows.h"
#include "app/resizeoutline_windows.h"
#include "app/system_settings.h"
#include "app/traymenu_windows.h"
#include "app/winpos_windows.h"
#include "base/paths.h"
#include "gen/app_events.h"
#include "shell/openpath_windows.h"

namespace tarvok {

namespace {

// Every show of the main window lets the page refresh its panes quietly.
void setupDirWatchUIEvents(webshell::Window* window, std::shared_ptr<EventEmitter> events) {
    window->on([events](webshell::WindowEvent ev, const std::vector<std::string>&) {
        if (ev == webshell::WindowEvent::Shown) events->emit(gen::events::mainWindowShown, nullptr);
    });
}

void installMainWindowHooks(webshell::Window* window, const MainWindowParts& parts) {
    // The placement is saved and restored on the application's timers.
    parts.placement->follow(window, [shell = parts.shell](std::chrono::milliseconds d, std::function<void()> fn) {
        // The application is looked up for each timer; once it is gone, the request is dropped.
        if (auto* app = shell.application()) app->setTimer(d, std::move(fn));
    });
    setupFileDrop(window, parts.events);
    // After a wake from sleep the global hotkeys are registered again; the procedure tells the
    // activation control of the messages it follows.
    auto wake = [hotkeys = parts.hotkeys] {
        if (hotkeys) hotkeys->refresh();
    };
    setupOutlineResize(window, {false, wake, parts.activation});
    setupFramelessWindowChrome(window);
    setupDirWatchUIEvents(window, parts.events);
}
}  // namespace

webshell::WindowOptions mainWindowOptions(SettingsStore& settings, bool hidden) {
    const SystemSettings s = settings.read();
    webshell::WindowOptions o;
    o.name = "";
    o.title = "Tarvok";
    o.url = "/";
    o.frameless = true;
    o.resizable = true;
    o.minWidth = 900;
    o.minHeight = 600;
    o.width = 1280;
    o.height = 800;
    // A saved size counts only as a whole: 1400 by 500 fails the height check and gives 1280 by
    // 800, not 1400 by 800.
    if (s.saveWindowSize && s.winW >= 900 && s.winH >= 600) {
        o.width = s.winW;
        o.height = s.winH;
    }
    o.hidden = hidden;
    o.background = {243, 243, 243, 255};
    o.fileDrops = true;
    o.zoomControl = false;
    return o;
}

webshell::Window* createMainWindow(const MainWindowParts& parts, bool hidden) {
    auto* app = parts.shell.application();
    webshell::Window* w = app ? app->createWindow(mainWindowOptions(*parts.settings, hidden)) : nullptr;
    if (!w) return nullptr;
    installMainWindowHooks(w, parts);
    parts.shell.setMainWindow(w);
    parts.activation.install(w);  // the resident no-activate style; the program activates the window itself
    return w;
}

bool quitHook(const AppShell& shell, SettingsStore& settings) {
    const SystemSettings s = settings.read();
    // The quitting flag must let the quit through even with close-to-tray on, otherwise
    // quitApplication would end in a hidden window.
    if (!s.closeToTray || shell.quitting()) return true;
    auto* app = shell.application();
    auto* w = shell.mainWindow();
    if (app && w && w->hwnd()) {
        w->markHidden(true);
        app->dispatchSync([w] { w->hide(); });
    }
    return false;
}

void recreateMainWindow(const MainWindowParts& parts) {
    auto* app = parts.shell.application();
    if (!app) return;
    parts.placement->clearSaved();
    webshell::Window* w = nullptr;
    // The reference capture relies on dispatchSync returning only after the lambda has run, as w
    // is read right after it. The window is created hidden so that it can be centred before it
    // shows.
    app->dispatchSync([&] { w = createMainWindow(parts, true); });
    if (!w) return;
    parts.placement->centre(w);
    w->markHidden(false);
    w->show();
    forceMainWindowForeground(parts.shell);
}

// Shows the window in every case. A folder to open wins over a file to reveal, so at most one
// event is sent.
void onSecondLaunch(const MainWindowParts& parts, const webshell::SecondLaunch& launch) {
    showMainFromTray(parts);
    if (std::string dir = extractOpenPath(launch.args); !dir.empty()) {
        parts.events->emit(gen::events::openDirFromArgs, dir);
        return;
    }
    if (std::string file = extractRevealPath(launch.args); !file.empty()) {
        parts.events->emit(gen::events::revealEntry, {{"dir", parentDir(file)}, {"name", baseName(file)}});
    }
}

void quitApplication(const AppShell& shell) {
    // Set before the quit is requested, so that quitHook already sees it.
    shell.setQuitting();
    if (auto* app = shell.application()) app->dispatchSync([app] { app->quit(); });
}

}  // namespace tarvok
