// The page methods of the system context menu.
#pragma once
#include "menus/menu_snapshots.h"
#include "webshell/method_table.h"

namespace tarvok {

// The providers of the program's menus: the registry verbs of the classes with the extension items
// of the menus' links, and the system's own menu as the native menu.
MenuProviders systemMenuProviders();

// OpenSystemMenu, OpenSystemMenuForDirectory, InvokeSystemMenuItem, InvokeSystemMenuItemByLabel,
// GetSystemMenuItems, ShowSystemMenu, InvalidateSysMenuCache, over `providers`; and ShowShareDialog,
// the system's share dialog of one item.
void bindMenuMethods(webshell::MethodTable& table, MenuProviders providers);

// The verb labels for a plain text file and the user's home folder, and the note when both are empty.
nlohmann::ordered_json systemMenuProbe(const MenuProviders& providers);

}  // namespace tarvok
