// The page methods of the system context menu.
#pragma once
#include "menus/menu_snapshots.h"
#include "webshell/method_table.h"

namespace tarvok {

// Replaces the providers the page methods use (by default the registry verbs of the classes with
// the extension items of the installed source; the system's own menu as the native menu).
void installMenuProviders(MenuProviders providers);

// OpenSystemMenu, OpenSystemMenuForDirectory, InvokeSystemMenuItem, InvokeSystemMenuItemByLabel,
// GetSystemMenuItems, ShowSystemMenu, InvalidateSysMenuCache.
void bindMenuMethods(webshell::MethodTable& table);

// The verb labels for a plain text file and the user's home folder, and the note when both are empty.
nlohmann::ordered_json systemMenuProbe();

}  // namespace tarvok
