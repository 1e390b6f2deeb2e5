// The main window's placement: its normal (restored) rectangle is remembered whenever it is
// hidden or minimised and put back when it is shown or restored; a remembered rectangle that no
// longer lies on the screens is dropped. Every step leaves a line in "winpos.log" in the
// configuration folder. Also the removal of the accent border the system draws around
// frameless windows.
#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "webshell/window.h"

namespace tarvok {

struct VirtualScreen {
    int x = 0, y = 0, width = 0, height = 0;
};
struct PlacementRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const PlacementRect&) const = default;
};

// The rectangle covering all monitors. A test may put another one in place of the system's
// (a monitor that has gone away); nullopt gives the system's back.
VirtualScreen virtualScreen();
void overrideVirtualScreen(std::optional<VirtualScreen> screen);

bool rcFullyOnscreen(const PlacementRect& r);
bool rcOffscreen(const PlacementRect& r);  // no overlap with the virtual screen at all
// The same size (each side cut to the screen's), centred in the virtual screen.
PlacementRect centeredRect(const PlacementRect& r);

struct WindowPlacementInfo {
    unsigned flags = 0;
    unsigned showCmd = 0;
    PlacementRect normal;
};
std::optional<WindowPlacementInfo> getPlacement(HWND hwnd);
bool setNormalRect(HWND hwnd, const PlacementRect& r);
// Current placement with its normal rectangle and show command replaced, "restore to maximised" cleared.
bool restoreAtRectShow(HWND hwnd, unsigned showCmd, const PlacementRect& r);

// The remembered placement, under its own lock.
struct SavedPlacement {
    bool saved = false;
    PlacementRect rect;
    unsigned showState = 0;
};
SavedPlacement savedPlacement();
void clearSavedNormalRect();

// Set when a hidden start should come up maximised; the first show consumes it.
void setStartMaximisedFlag();

// Runs `fn` once after `delay` (in the program: a timer of the application on the user-interface thread).
using PlacementLater = std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)>;

// Hooks the placement save and restore on the window's events; the delayed steps run through
// `later` (the program: the application's timers).
void setupWindowPositionRestore(webshell::Window* window, PlacementLater later);
// Removes the system border colour now, or on the first show when the window has no handle yet.
void setupFramelessWindowChrome(webshell::Window* window);

HWND hwndOf(webshell::Window* window);
// One line in the placement log (nothing when the configuration folder or the file can't be opened).
void winlog(std::string_view text);
// Centres the window's current rectangle on the virtual screen through the window shell.
void centreWindow(webshell::Window* window);

}  // namespace tarvok
