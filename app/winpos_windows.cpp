/*
 * Keeps the main window's normal rectangle across hide and minimise, together with the Win32
 * placement calls, rectangle arithmetic and log lines that this needs. `follow` subscribes to the
 * window's events: hiding and minimising lead to `save`, showing and un-minimising to `restore`.
 * `restore` checks the remembered rectangle against the screen as it is then, applies it, and
 * repeats that once through the caller's timer. `saved_` is only touched under `mu_`, which is
 * released before system calls and log writes.
 */
#include "app/winpos_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "webshell/application.h"

namespace tarvok {

namespace {

std::string num(long v) { return std::to_string(v); }
std::string corner(const PlacementRect& r) { return "(" + num(r.left) + "," + num(r.top) + ")"; }
std::string full(const PlacementRect& r) {
    return "(" + num(r.left) + "," + num(r.top) + "," + num(r.right) + "," + num(r.bottom) + ")";
}

void trace(webshell::Window* window, const std::string& label) {
    HWND h = hwndOf(window);
    if (!h) return winlog(label + ": hwnd==nil");
    auto p = getPlacement(h);
    if (!p) return winlog(label + ": GetWindowPlacement failed");
    winlog(label + ": showCmd=" + num(p->showCmd) + " rc=" + corner(p->normal));
}

void removeBorderColour(HWND h) {
    using SetAttr = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    // Looked up once, on the first call; the library is never freed, so the pointer stays valid.
    // It is null where the DLL or the function is missing.
    static const SetAttr fn = [] {
        HMODULE m = LoadLibraryW(L"dwmapi.dll");
        return m ? reinterpret_cast<SetAttr>(reinterpret_cast<void*>(GetProcAddress(m, "DwmSetWindowAttribute")))
                 : nullptr;
    }();
    if (!fn || !h) return;
    const DWORD none = 0xFFFFFFFE;  // DWMWA_COLOR_NONE
    (void)fn(h, 34 /* DWMWA_BORDER_COLOR */, &none, sizeof none);  // older systems keep their border
}

}  // namespace

VirtualScreen SystemScreen::virtualScreen() const {
    // The origin is negative when a monitor lies left of or above the primary one, so the checks
    // below work from x and y instead of assuming 0.
    return {GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
            GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

// Right and bottom are exclusive, so touching the edge passes: with x=-1920 and width=3840 the
// limit is 1920, and right=1920 fits while 1921 does not.
bool rcFullyOnscreen(const PlacementRect& r, const VirtualScreen& v) {
    return r.left >= v.x && r.top >= v.y && r.right <= v.x + v.width && r.bottom <= v.y + v.height;
}

// Strict comparisons make a rectangle that merely touches the screen count as off it: right=0 on a
// screen starting at x=0 shows no pixel.
bool rcOffscreen(const PlacementRect& r, const VirtualScreen& v) {
    return !(v.x < r.right && r.left < v.x + v.width && v.y < r.bottom && r.top < v.y + v.height);
}

// For 1000x700 on a 1920x1080 screen at 0,0: left=(1920-1000)/2=460, top=(1080-700)/2=190. A side
// longer than the screen is cut first, so it starts at the screen's own edge.
PlacementRect centeredRect(const PlacementRect& r, const VirtualScreen& v) {
    int w = std::min(r.right - r.left, v.width), h = std::min(r.bottom - r.top, v.height);
    int left = v.x + (v.width - w) / 2, top = v.y + (v.height - h) / 2;
    return {left, top, left + w, top + h};
}

std::optional<WindowPlacementInfo> getPlacement(HWND hwnd) {
    WINDOWPLACEMENT wp{};
    // The system requires the length to be set before the call.
    wp.length = sizeof wp;
    if (!hwnd || !GetWindowPlacement(hwnd, &wp)) return std::nullopt;
    // This is the restored rectangle even while the window is minimised or maximised, when
    // `GetWindowRect` would give another one.
    const RECT& n = wp.rcNormalPosition;
    return WindowPlacementInfo{wp.flags, wp.showCmd, {n.left, n.top, n.right, n.bottom}};
}

// Also shows the window in its normal state, so a maximised or minimised window leaves that state;
// callers check or re-maximise for this reason.
bool setNormalRect(HWND hwnd, const PlacementRect& r) {
    WINDOWPLACEMENT wp{};
    wp.length = sizeof wp;
    wp.flags = 0;
    wp.showCmd = SW_SHOWNORMAL;
    wp.rcNormalPosition = {r.left, r.top, r.right, r.bottom};
    return hwnd && SetWindowPlacement(hwnd, &wp);
}

bool restoreAtRectShow(HWND hwnd, unsigned showCmd, const PlacementRect& r) {
    WINDOWPLACEMENT wp{};
    wp.length = sizeof wp;
    // Reading first keeps the minimised and maximised positions and the other flags as they are.
    if (!hwnd || !GetWindowPlacement(hwnd, &wp)) return false;
    wp.rcNormalPosition = {r.left, r.top, r.right, r.bottom};
    wp.showCmd = showCmd;
    // Left set, this flag would bring a minimised window back maximised instead of at `r`.
    wp.flags &= ~WPF_RESTORETOMAXIMIZED;
    return SetWindowPlacement(hwnd, &wp);
}

HWND hwndOf(webshell::Window* window) { return window ? window->hwnd() : nullptr; }

void winlog(std::string_view text) {
    auto dir = productConfigDir();
    if (!dir) return;
    DWORD attrs = GetFileAttributesW(toWide(*dir).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return;
    SYSTEMTIME t;
    GetLocalTime(&t);
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%02u:%02u:%02u.%03u ", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    (void)appendFile(joinPath(*dir, "winpos.log"), std::string(stamp) + std::string(text) + "\n");
}

WindowPlacement::WindowPlacement(std::shared_ptr<const ScreenSource> screen) : screen_(std::move(screen)) {}

SavedPlacement WindowPlacement::saved() const {
    std::lock_guard lock(mu_);
    return saved_;
}

void WindowPlacement::clearSaved() {
    std::lock_guard lock(mu_);
    // The old rectangle and show state stay behind, so readers must test `saved` first.
    saved_.saved = false;
}

void WindowPlacement::centre(webshell::Window* window) const {
    HWND h = hwndOf(window);
    RECT r{};
    if (!h || !GetWindowRect(h, &r)) return;
    PlacementRect c = centeredRect({r.left, r.top, r.right, r.bottom}, screen());
    // Only the position is applied; the window keeps its size even where `centeredRect` cut it.
    window->setPosition(c.left, c.top);
}

void WindowPlacement::save(webshell::Window* window, const std::string& label) {
    HWND h = hwndOf(window);
    if (!h) return winlog(label + ": hwnd==nil");
    auto p = getPlacement(h);
    if (!p) return winlog(label + ": GetWindowPlacement failed");
    // An earlier saved rectangle survives this skip. A partly visible one is saved here, but
    // `restore` drops it unless it lies fully on the screen: left=-50 on a screen starting at 0 is
    // saved, then discarded.
    if (rcOffscreen(p->normal, screen())) return winlog(label + ": skip offscreen rc=" + corner(p->normal));
    {
        std::lock_guard lock(mu_);
        saved_ = {true, p->normal, p->showCmd};
    }
    winlog(label + ": saved showCmd=" + num(p->showCmd) + " rc=" + corner(p->normal));
}

void WindowPlacement::restore(webshell::Window* window, const std::string& label, bool centreIfNone, const PlacementLater& later) {
    // Applying a normal rectangle would take the window out of its maximised state.
    if (window->isMaximised()) return winlog(label + ": skip (maximized)");
    SavedPlacement s = saved();
    if (s.saved && !rcFullyOnscreen(s.rect, screen())) {
        winlog(label + ": discard bad saved rect " + full(s.rect));
        clearSaved();
        s.saved = false;
    }
    HWND h = hwndOf(window);
    if (s.saved && h) {
        bool ok = setNormalRect(h, s.rect);
        winlog(label + ": SetWindowPlacement rc=" + corner(s.rect) + " ret=" + (ok ? "1" : "0"));
        // `setNormalRect` has just shown the window as normal, so a maximised state from the time
        // of saving has to be set again.
        if (s.showState == SW_SHOWMAXIMIZED && !window->isMaximised()) {
            window->maximise();
            winlog(label + ": re-maximise (was maximised before hide)");
        }
        // The system (or the page surface catching up) may move the window once more right after
        // the show; the rectangle is put back a second time when the window stays normal.
        later(std::chrono::milliseconds(200), [h, rect = s.rect, label] {
            // The handle is captured, not the window object, as the window may be gone after the
            // delay; a minimised or maximised one would be forced back to normal.
            if (!IsWindow(h) || IsIconic(h) || IsZoomed(h)) return;
            bool again = setNormalRect(h, rect);
            winlog(label + "+200ms: SetWindowPlacement ret=" + (again ? "1" : "0"));
        });
        return;
    }
    if (centreIfNone) centre(window);
    // Reached with nothing saved, a discarded rectangle or no handle, so ok=1 here means that the
    // handle was null.
    winlog(label + ": no saved rect (ok=" + (s.saved ? "1" : "0") + ", hwnd=" +
           std::to_string(reinterpret_cast<uintptr_t>(h)) + ") centerIfNone=" + (centreIfNone ? "1" : "0"));
}

void WindowPlacement::follow(webshell::Window* window, PlacementLater later) {
    if (!window) return;
    window->on([self = shared_from_this(), window, later](webshell::WindowEvent ev, const std::vector<std::string>&) {
        using E = webshell::WindowEvent;
        switch (ev) {
        case E::Hidden: self->save(window, "Hide"); break;
        case E::Minimised: self->save(window, "Minimise"); break;
        case E::Shown:
            trace(window, "Show");
            self->restore(window, "Show", false, later);
            // Runs after `restore`, whose normal placement would undo it. The exchange clears the
            // flag even if the window is already maximised, so later shows don't maximise again.
            if (self->startMaximised_.exchange(false) && !window->isMaximised()) {
                window->maximise();
                winlog("Show: start-maximise (WinMaximized=true)");
            }
            break;
        case E::Restored: self->restore(window, "UnMinimise", true, later); break;
        case E::Moved: trace(window, "DidMove"); break;
        case E::Maximised: winlog("Maximise"); break;
        default: break;
        }
    });
}

void setupFramelessWindowChrome(webshell::Window* window) {
    if (!window) return;
    if (HWND h = hwndOf(window)) return removeBorderColour(h);
    // Shared with the handler, which stays subscribed, so that repeated shows do the removal once.
    auto done = std::make_shared<std::atomic<bool>>(false);
    window->on([window, done](webshell::WindowEvent ev, const std::vector<std::string>&) {
        if (ev == webshell::WindowEvent::Shown && !done->exchange(true)) removeBorderColour(hwndOf(window));
    });
}

}  // namespace tarvok
