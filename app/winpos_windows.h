// The main window's placement: its normal (restored) rectangle is remembered whenever it is
// hidden or minimised and put back when it is shown or restored; a remembered rectangle that no
// longer lies on the screens is dropped. Every step leaves a line in "winpos.log" in the
// configuration folder. Also the removal of the accent border the system draws around
// frameless windows.
//
// The remembered rectangle, the start-maximised flag and the screen the rectangles are checked
// against belong to one `WindowPlacement`, made by the composition root and handed to the main
// window, the tray and the user instance.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

// Where the rectangle covering all monitors comes from.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    virtual VirtualScreen virtualScreen() const = 0;
};

// The system's virtual screen, read afresh on each call (monitors come and go).
class SystemScreen final : public ScreenSource {
public:
    VirtualScreen virtualScreen() const override;
};

bool rcFullyOnscreen(const PlacementRect& r, const VirtualScreen& screen);
bool rcOffscreen(const PlacementRect& r, const VirtualScreen& screen);  // no overlap with the screen at all
// The same size (each side cut to the screen's), centred in the screen.
PlacementRect centeredRect(const PlacementRect& r, const VirtualScreen& screen);

struct WindowPlacementInfo {
    unsigned flags = 0;
    unsigned showCmd = 0;
    PlacementRect normal;
};
std::optional<WindowPlacementInfo> getPlacement(HWND hwnd);
bool setNormalRect(HWND hwnd, const PlacementRect& r);
// Current placement with its normal rectangle and show command replaced, "restore to maximised" cleared.
bool restoreAtRectShow(HWND hwnd, unsigned showCmd, const PlacementRect& r);

struct SavedPlacement {
    bool saved = false;
    PlacementRect rect;
    unsigned showState = 0;
};

// Runs `fn` once after `delay` (in the program: a timer of the application on the user-interface thread).
using PlacementLater = std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)>;

// The main window's remembered placement. Made with std::make_shared: the window events it
// follows keep it alive as long as the window sends them. The remembered placement has its own
// lock; the rest is read from any thread.
class WindowPlacement : public std::enable_shared_from_this<WindowPlacement> {
public:
    explicit WindowPlacement(std::shared_ptr<const ScreenSource> screen);

    VirtualScreen screen() const { return screen_->virtualScreen(); }

    SavedPlacement saved() const;
    void clearSaved();

    // Set when a hidden start should come up maximised; the first show consumes it.
    void setStartMaximised() { startMaximised_ = true; }

    // Saves and restores on the window's events; the delayed steps run through `later`.
    void follow(webshell::Window* window, PlacementLater later);
    // Centres the window's current rectangle on the screen through the window shell.
    void centre(webshell::Window* window) const;

private:
    void save(webshell::Window* window, const std::string& label);
    void restore(webshell::Window* window, const std::string& label, bool centreIfNone, const PlacementLater& later);

    std::shared_ptr<const ScreenSource> screen_;
    mutable std::mutex mu_;
    SavedPlacement saved_;
    std::atomic<bool> startMaximised_{false};
};

// Removes the system border colour now, or on the first show when the window has no handle yet.
void setupFramelessWindowChrome(webshell::Window* window);

HWND hwndOf(webshell::Window* window);
// One line in the placement log (nothing when the configuration folder or the file can't be opened).
void winlog(std::string_view text);

}  // namespace tarvok
