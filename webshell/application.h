// The application of the window shell: one per user-facing process. It keeps
// the single instance, owns the user-interface thread and its message loop,
// the page server with the bridge, the windows and the notification-area icon.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/event_emitter.h"
#include "webshell/http_types.h"
#include "webshell/method_table.h"
#include "webshell/window.h"

namespace tarvok::webshell {

struct SecondLaunch {
    std::vector<std::string> args;  // the second start's arguments, position 0 included
    std::string workingDir;
    std::string data;
};

struct AppOptions {
    std::string name;         // the product name (kProductFolderName)
    std::string description;
    std::string userDataDir;  // the browser profile folder of the page surface; empty for the default
    std::string pagePortsFile;  // where the page server's ports are remembered across runs; empty: nowhere
    std::vector<std::string> disabledBrowserFeatures;
    // Test mode: no browser starts, and each window's launch address is appended to this file
    // (page_surface.h); empty: a browser window shows each page.
    std::string launchUrlFile;
    MethodTable* services = nullptr;      // the bound page methods
    HttpHandler assetHandler;             // serves the page files (wrapped by the plug-in routes)
    HttpHandler pluginHandler;            // routes of the plug-in origin; may be empty
    std::function<bool()> quitHook;       // answers true to let a quit go ahead
    std::string singleInstanceId;         // e.g. "com.corvanes.desktop"
    std::function<void(const SecondLaunch&)> onSecondLaunch;
};

struct TrayMenuItem {
    std::string label;  // empty for a separator
    std::function<void()> onClick;
};

struct TrayOptions {
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    std::function<void()> onLeftClick;
    std::function<void()> onDoubleClick;
    std::function<void()> onRightClick;  // when set, replaces the default (foreground, then the menu)
};

class Tray {
public:
    virtual ~Tray() = default;
    virtual void showMenu() = 0;  // opens the menu at the cursor (after bringing the program to the foreground)
    virtual void remove() = 0;
};

class Application {
public:
    // Creates the application. When another user-facing instance with the same identifier runs,
    // hands this start's arguments and working folder to it and answers nullptr: the caller exits 0.
    static Result<std::unique_ptr<Application>> create(AppOptions options, std::vector<std::string> args);
    virtual ~Application() = default;

    virtual Window* createWindow(const WindowOptions& options) = 0;
    virtual std::vector<Window*> windows() const = 0;
    virtual Tray* createTray(TrayOptions options) = 0;

    // The page server's event stream: an event sent there goes to the pages of all open windows.
    virtual EventEmitter& events() = 0;
    // The plug-in origin ("http://127.0.0.1:PORT" of the second listener), where pages that must
    // never script the main page are served.
    virtual std::string pluginOrigin() const = 0;
    // The main page's origin ("http://127.0.0.1:PORT" of the first listener).
    virtual std::string pageOrigin() const = 0;

    // Runs `fn` on the user-interface thread and waits for it (inline when already there).
    virtual void dispatchSync(std::function<void()> fn) = 0;
    // Queues `fn` for the user-interface thread and returns at once.
    virtual void dispatchAsync(std::function<void()> fn) = 0;
    // Runs `fn` on the user-interface thread after `delay` (once); answers a timer id.
    virtual uint64_t setTimer(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    virtual void cancelTimer(uint64_t id) = 0;
    virtual bool onUiThread() const = 0;

    // Runs the message loop until the application is destroyed.
    virtual Status run() = 0;
    // Asks the quit hook; when it answers yes, closes every window and ends the loop.
    // Must be called on the user-interface thread (use dispatchSync).
    virtual void quit() = 0;
    // Ends for real without asking the quit hook (session end).
    virtual void destroy() = 0;
};

}  // namespace tarvok::webshell
