// The system's Properties dialog of one item, shown as a dialog of the program:
// it stays above the main window, the main window neither steals nor loses
// activation while it is up, and activation returns to the main window when it
// closes unless the user went to another program meanwhile. The dialog is asked
// for through a chain of routes, each a different way of asking the system for
// the same dialog; a route counts as done only when a dialog was shown (or, for
// the "properties" verb, when the system took the request). While the program's
// own dialog loop runs, a button that opens the item's location is intercepted:
// the item is shown in the system file browser and the dialog is closed.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <shobjidl.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "base/error.h"

namespace tarvok {

// What the dialogs need of the main window's activation control, given by the program's root; an
// empty part does nothing.
struct PropsActivationHooks {
    std::function<HWND()> mainWindow;                                   // the recorded main window
    std::function<void(HWND)> adoptOwner;                               // the dialog is owned by it
    std::function<std::function<void()>(const std::string&)> suspend;  // lifts the no-activate style
    std::function<void(const std::string&)> restoreSoon;                // hands activation back
};

// The routes of the chain, in order; an empty one is the real route (a test gives its own).
struct PropsRoutes {
    std::function<Status(const std::string& path)> ownedThread;     // SHObjectProperties with our owner
    std::function<Status(const std::string& path)> propertiesVerb;  // the "properties" verb
    std::function<Status(const std::string& path)> contextMenu;     // the item's menu object, modal
    std::function<Status(const std::string& path)> script;          // PowerShell, counted when shown
};

// The program's Properties dialogs: the main window's activation hooks, and the dialog of the
// owned-thread route while it is up (its open-location button is intercepted by the program's own
// dialog loop). The multi-item sheet runs through the same owner.
class PropertiesDialogs {
public:
    explicit PropertiesDialogs(PropsActivationHooks hooks = {});
    PropertiesDialogs(const PropertiesDialogs&) = delete;
    PropertiesDialogs& operator=(const PropertiesDialogs&) = delete;

    // The page method: the dialog of one item (the path trimmed); returns when it has closed or
    // has been requested. `Via` takes the chain's routes.
    Status show(const std::string& path);
    Status showVia(const PropsRoutes& routes, const std::string& path);
    Status showSystem(const std::string& path, const PropsRoutes& routes = {});

    // Dispatches the calling thread's pending messages, offering each to the open-location intercept.
    void pumpPendingMessages();
    // Keeps the calling thread's messages flowing until `dialog` is gone; true when the user went
    // to another program (neither the dialog nor the main window in front) meanwhile.
    bool pumpUntilClosed(HWND dialog);

    // The activation hooks: the main window, the dialog owned by it, the no-activate style lifted
    // (the returned function puts it back), activation handed back.
    HWND mainWindow() const;
    void adoptOwner(HWND dialog) const;
    std::function<void()> suspendNoActivate(const std::string& reason) const;
    void restoreSoon(const std::string& reason) const;

private:
    class ActiveDialog;

    bool interceptOpenLocation(const MSG& m);
    Status ownedThreadRoute(const std::string& path);
    Status contextMenuRoute(const std::string& path);
    Status scriptRoute(const std::string& path);
    PropsRoutes completedRoutes(const PropsRoutes& routes);

    const PropsActivationHooks hooks_;
    std::mutex activeMu_;  // guards activePath_
    std::string activePath_;
    std::atomic<HWND> activeDialog_{nullptr};
    std::atomic<bool> intercepted_{false};
};

// Invokes the "properties" verb of a context menu (built first, as handlers expect); the menu's
// result. Called through the guard, as handlers may fault.
HRESULT invokeProperties(IContextMenu* menu, HWND owner);

// A visible dialog of this process whose title contains "属性" or "properties" (the last in the
// system's window order); nullptr when none. With `pid`, of that process instead.
HWND findPropsDialogHWND(DWORD pid = 0);

// The owner class "CVPropOwnerWnd" and one hidden owner window of it (off every screen, shown
// without activation); the multi-item sheet uses the same.
Result<HWND> createPropsOwnerWindow();

}  // namespace tarvok
