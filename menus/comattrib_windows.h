// Shell-extension items of a path's context menu, read inside the probe child (never in the main
// process): the walk of a filled popup menu with its submenus (also submenus a handler fills only
// when they open), the attribution of the full system menu's items to the registered handler that
// added them (by matching labels against the names the registry gives each handler), and the
// per-class fallback that creates each registered handler by its class id, initialises it with the
// selection and reads its own menu. Every call into a handler goes through the guarded call.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "menus/sysmenu_items.h"

typedef struct _ITEMIDLIST ITEMIDLIST;

namespace tarvok {

// One item as read from a popup menu.
struct ComMenuItem {
    std::string label;   // trimmed; may hold "&" marks
    std::string icon;    // the item's bitmap as Base64 PNG, or ""
    std::string verb;    // the command's language-independent verb, read only for items without icon
    uint32_t cmdId = 0;  // identifier in the popup menu
    std::vector<ComMenuItem> children;
};

// The items of the path's full system menu (filled with first identifier 0); empty on any failure.
std::vector<ComMenuItem> enumFlatComMenuItems(const std::string& path);
// The full menu's items that stay, each with the handler that added it (Kind 1, flat).
std::vector<SysMenuItem> attributeFlatMenuItems(const std::vector<ComMenuItem>& items, const std::string& path,
                                                const std::vector<std::string>& classes);
// Every registered handler of one class, in registry order (current user, then machine): each
// top-level item of its own menu (Kind 1, not flat) passed to `emit`.
void collectComHandlers(const std::string& cls, const std::function<void(SysMenuItem)>& emit, const std::string& path);
// One handler's items: created by class id, initialised for the path, its menu filled with first
// identifier 1.
std::vector<ComMenuItem> queryComHandlerMenuItems(const std::string& clsid, const std::string& path);
// Initialises a created handler (any interface of it) for the path: a folder by its own item
// list, a file by its parent folder and a data object holding the item. Results are ignored.
void initComHandler(void* handler, const std::string& path);

// The walk of a filled menu: the top menu and three levels of submenus. `handler` (an
// IContextMenu, may be null) answers labels, verbs and lazily filled submenus; `first` is the
// first identifier the menu was filled with.
std::vector<ComMenuItem> enumMenuItemsRecursive(void* handler, HMENU menu, int depth, uint32_t first);
std::string comMenuLabelAt(void* handler, HMENU menu, int position, uint32_t id, uint32_t first);
std::string comMenuItemIconAt(HMENU menu, int position, HBITMAP bitmap);
std::string comMenuVerbAt(void* handler, uint32_t id, uint32_t first);
// Sends WM_INITMENUPOPUP for the submenu through IContextMenu3 (else IContextMenu2).
bool comFillLazySubMenu(void* handler, HMENU submenu, int position);

// Whether the item's comparison-form label is one of the file browser's own items.
bool flatMenuLabelOwned(const ComMenuItem& item);

// The comparison-form names an item of this handler may carry.
std::vector<std::string> comHandlerMatchNames(const std::string& clsid);
// "*", "AllFilesystemObjects", "Folder", "Directory", "Directory\Background", then `classes`;
// trimmed, empty entries and repeats dropped.
std::vector<std::string> comAttrSupersetClasses(const std::vector<std::string>& classes);
std::string comClsidDefaultName(const std::string& clsid);
std::string comApprovedFriendlyName(const std::string& clsid);

// The handler class ids a class lists under "shellex\ContextMenuHandlers", current user first,
// each with its subkey name; empty class ids and repeats left out.
struct ComHandlerEntry {
    std::string clsid;
    std::string keyName;
};
std::vector<ComHandlerEntry> comHandlersOfClass(const std::string& cls);

// The path's own item identifier list, or null; the caller frees it with CoTaskMemFree.
ITEMIDLIST* shellIDListFromObject(const std::string& path);

// The system's own context-menu object (an IContextMenu) of one path, or null.
void* probeSystemContextMenu(const std::string& path);

}  // namespace tarvok
