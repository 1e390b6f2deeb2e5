// The page methods of the system context menu.
#pragma once
#include <memory>

#include "menus/menu_invoke.h"
#include "menus/menu_snapshots.h"
#include "webshell/method_table.h"

namespace tarvok {

class ExtensionItemCache;
class MenuVerbCache;
class SystemContextMenus;

// The providers of the program's menus: the registry verbs of the verb cache with the extension
// items of the extension-item cache, and the system's own menu and share dialog.
MenuProviders systemMenuProviders(std::shared_ptr<MenuVerbCache> verbs, std::shared_ptr<ExtensionItemCache> extensions,
                                  std::shared_ptr<SystemContextMenus> menus);

// OpenSystemMenu, OpenSystemMenuForDirectory, InvokeSystemMenuItem, InvokeSystemMenuItemByLabel,
// GetSystemMenuItems, ShowSystemMenu, InvalidateSysMenuCache, ShowShareDialog (the system's share
// dialog of one item), over `providers`; the menus shown are kept in `snapshots`, and the entry
// chosen is carried out through `routes`.
void bindMenuMethods(webshell::MethodTable& table, MenuProviders providers, std::shared_ptr<MenuSnapshotTable> snapshots,
                     MenuInvokeRoutes routes);

// The verb labels for a plain text file and the user's home folder, and the note when both are empty.
nlohmann::ordered_json systemMenuProbe(const MenuProviders& providers);

}  // namespace tarvok
