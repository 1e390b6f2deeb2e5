/*
 * Picks the owner window: the callback's window while it lives, otherwise the current foreground
 * window.
 */
#include "menus/owner_window_windows.h"

namespace tarvok {

HWND ownerWindowOf(const std::function<HWND()>& mainWindow) {
    if (mainWindow)
        if (HWND main = mainWindow(); main && IsWindow(main)) return main;
    return GetForegroundWindow();
}

}  // namespace tarvok
