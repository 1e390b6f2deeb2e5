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

#include <functional>
#include <string>

#include "base/error.h"
#include "shell/shell_links.h"

namespace tarvok {

// What the dialogs need of the main window's activation control comes through the shell's links
// (PropsActivationHooks in shell/shell_links.h); until connected each does nothing.

// The routes of the chain, in order; an empty one is the real route (a test gives its own).
struct PropsRoutes {
    std::function<Status(const std::string& path)> ownedThread;     // SHObjectProperties with our owner
    std::function<Status(const std::string& path)> propertiesVerb;  // the "properties" verb
    std::function<Status(const std::string& path)> contextMenu;     // the item's menu object, modal
    std::function<Status(const std::string& path)> script;          // PowerShell, counted when shown
};

// The page method: the dialog of one item (the path trimmed); returns when it has closed or has
// been requested. `Via` takes the chain's routes.
Status ShowProperties(const std::string& path);
Status ShowPropertiesVia(const PropsRoutes& routes, const std::string& path);
// Invokes the "properties" verb of a context menu (built first, as handlers expect); the menu's
// result. Called through the guard, as handlers may fault.
HRESULT invokeProperties(IContextMenu* menu, HWND owner);
Status showSystemProperties(const std::string& path, const PropsRoutes& routes = {});

// A visible dialog of this process whose title contains "属性" or "properties" (the last in the
// system's window order); nullptr when none. With `pid`, of that process instead.
HWND findPropsDialogHWND(DWORD pid = 0);
// Dispatches the calling thread's pending messages, offering each to the open-location intercept.
void pumpPendingMessages();

// Keeps the calling thread's messages flowing until `dialog` is gone; true when the user went to
// another program (neither the dialog nor the main window in front) meanwhile.
bool pumpUntilPropsDialogCloses(HWND dialog);
// The activation hooks, for the multi-item sheet: the sheet owned by the main window, the
// no-activate style lifted (the returned function puts it back), activation handed back.
void propsAdoptOwner(HWND dialog);
std::function<void()> propsSuspendNoActivate(const std::string& reason);
void propsRestoreSoon(const std::string& reason);

// The owner class "CVPropOwnerWnd" and one hidden owner window of it (off every screen, shown
// without activation); the multi-item sheet uses the same.
Result<HWND> createPropsOwnerWindow();

}  // namespace tarvok
