#include "menus/owner_window_windows.h"

#include <atomic>

#include "menus/menu_links.h"

namespace tarvok {

namespace {
std::atomic<HWND> gProbeOwner{nullptr};
}  // namespace

void setProbeOwnerWindow(HWND owner) { gProbeOwner = owner; }

HWND appMainWindowHWND() {
    if (HWND owner = gProbeOwner.load()) return owner;
    auto links = menuLinks();
    if (links->mainWindow)
        if (HWND main = links->mainWindow(); main && IsWindow(main)) return main;
    return GetForegroundWindow();
}

}  // namespace tarvok
