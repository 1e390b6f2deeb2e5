// What the menus reach above and beside themselves, in one record that the program's root connects
// at start-up (tests connect fakes for a scope): the program's main window, which owns the shell
// dialogs, menu commands and probe children's commands, the source of a menu's extension items
// (the probe cache), and the probe children that list and run those items. Until connected the
// foreground window owns them and menus have their registry verbs only.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "menus/sysmenu_items.h"

namespace tarvok {

class IsolatedComProbe;

// Where the extension items of a file or folder menu come from: (classes, path) -> items.
using ExtensionItemSource = std::function<std::vector<SysMenuItem>(const std::vector<std::string>& classes,
                                                                   const std::string& path)>;

struct MenuLinks {
    std::function<HWND()> mainWindow;  // the program's main window while it exists, else nullptr
    ExtensionItemSource extensionItems;
    std::shared_ptr<IsolatedComProbe> probe;  // the shell-extension probe children
};

MenuLinks connectMenus(MenuLinks links);
std::shared_ptr<const MenuLinks> menuLinks();

}  // namespace tarvok
