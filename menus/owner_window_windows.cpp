#include "menus/owner_window_windows.h"

#include <atomic>
#include <mutex>

namespace tarvok {

namespace {
std::atomic<HWND> gProbeOwner{nullptr};
std::mutex gFinderMu;
std::function<HWND()> gFinder;
}  // namespace

void setProbeOwnerWindow(HWND owner) { gProbeOwner = owner; }

void setMainWindowFinder(std::function<HWND()> finder) {
    std::lock_guard lock(gFinderMu);
    gFinder = std::move(finder);
}

HWND appMainWindowHWND() {
    if (HWND owner = gProbeOwner.load()) return owner;
    std::function<HWND()> finder;
    {
        std::lock_guard lock(gFinderMu);
        finder = gFinder;
    }
    if (finder)
        if (HWND main = finder(); main && IsWindow(main)) return main;
    return GetForegroundWindow();
}

}  // namespace tarvok
