// The system's own context-menu object of one file or folder, and what is done with it: a popup
// menu filled from it, an item's label, the native menu shown at the cursor, the share dialog.
//
// Every such object lives on the one menu thread (a single-threaded apartment with a message
// loop): it is acquired, filled, shown, invoked and released there, and never handed to another
// apartment. Callers on any thread post their work with `SystemContextMenus::use(path, use)`; `use`
// runs on the menu thread with the object and must not keep it. The object is acquired through a
// chain of routes, each tried when the one before failed: the parent folder's (else the
// desktop's) UI object of the item, then the shell item's handler (three tries), then a walk of
// the item identifier list folder by folder, bounded to 8 seconds (a walk that blocks costs the
// menu thread, which is replaced for later calls).
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>

#include <functional>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/guarded_call.h"
#include "base/handles.h"
#include "base/sta_worker.h"

namespace tarvok {

using ContextMenuUse = std::function<Status(IContextMenu* menu)>;

// The program's system context menus: the menu thread, which ends with its owner (or at stop()),
// and the window that owns what a menu command shows (the main window while it exists, else the
// system's foreground window).
class SystemContextMenus {
public:
    explicit SystemContextMenus(std::function<HWND()> mainWindow = {});

    // Acquires the object of `path` on the menu thread and runs `use` with it there; the object is
    // released when `use` returns. The acquisition's error, or `use`'s.
    Status use(const std::string& path, const ContextMenuUse& use);
    // The system's own menu of `path` at the cursor, the chosen command carried out. Success means
    // the native menu was shown; otherwise the caller shows its own menu.
    Status showNative(const std::string& path);
    // The system share dialog of `path`.
    Status showShare(const std::string& path);

    HWND ownerWindow() const;
    StaWorker& thread() { return sta_; }
    // Ends the menu thread at the program's end (queued work runs first, the thread is joined; a
    // stuck menu is left behind). Later calls are refused.
    void stop();

private:
    const std::function<HWND()> mainWindow_;
    StaWorker sta_{"菜单线程", StaKind::Com};
};

// The routes, on the calling thread (tests and the chain above), each giving the object's reference.
Result<ShellPtr<IContextMenu>> shellFolderFlatContextMenu(const std::string& path);
Result<ShellPtr<IContextMenu>> itemHandlerContextMenu(const std::string& path);
Result<ShellPtr<IContextMenu>> classicContextmenu(const std::string& path);

// A popup menu filled from the object (first command identifier 0, last 0x7fff, so an item's
// identifier is the object's command offset) and its item count. A fault in the handler destroys
// the menu and gives an error; a failure code of the handler is accepted.
Result<std::pair<UniqueMenu, int>> populateMenu(IContextMenu* menu);
// The label of the item at `position` of a menu filled by `populateMenu`: its text, else the
// text under its identifier, else the command's help text; "" when none.
std::string menuLabelAt(IContextMenu* menu, HMENU popup, int position);

// Guarded calls into a context-menu object (the handler's code is not ours).
uint32_t guardedQueryContextMenu(IContextMenu* menu, HMENU popup, UINT position, UINT first, UINT last, UINT flags);
uint32_t guardedInvokeCommand(IContextMenu* menu, CMINVOKECOMMANDINFO* info);
uint32_t guardedGetCommandString(IContextMenu* menu, UINT_PTR id, UINT type, char* buffer, UINT size);

}  // namespace tarvok
