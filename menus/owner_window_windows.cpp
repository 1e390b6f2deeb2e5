#include "menus/owner_window_windows.h"

#include "menus/menu_links.h"

namespace tarvok {

HWND appMainWindowHWND() {
    auto links = menuLinks();
    if (links->mainWindow)
        if (HWND main = links->mainWindow(); main && IsWindow(main)) return main;
    return GetForegroundWindow();
}

}  // namespace tarvok
