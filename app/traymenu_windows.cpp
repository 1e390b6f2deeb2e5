/*
 * Builds the tray icon with its menu and brings the main window back from it, or toggles that
 * window by hotkey. Showing runs in stages: put the native window at a rectangle that is on
 * screen, show and focus it through the window object, then push it to the foreground. If no
 * native handle exists after that, it shows again and at last recreates the window. The foreground
 * steps borrow the foreground thread's input through a scoped attach that is undone when the scope
 * ends.
 */
#include "app/traymenu_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <memory>

#include "app/main_window.h"
#include "app/noactivate_windows.h"
#include "app/winpos_windows.h"
#include "base/diag_windows.h"

namespace tarvok {

namespace {

const char* tf(bool v) { return v ? "true" : "false"; }

// Prefers the saved rectangle, but only if it still lies fully on the present screen area, as
// monitors may have changed since it was saved. Otherwise the given rectangle is centred.
PlacementRect cleanNormal(const WindowPlacement& placement, const PlacementRect& normal) {
    const VirtualScreen screen = placement.screen();
    SavedPlacement s = placement.saved();
    if (s.saved && rcFullyOnscreen(s.rect, screen)) return s.rect;
    return centeredRect(normal, screen);
}

}  // namespace

ForegroundInputAttach::ForegroundInputAttach(HWND fg, std::chrono::milliseconds bound) {
    if (!fg) return;
    self_ = GetCurrentThreadId();
    other_ = GetWindowThreadProcessId(fg, nullptr);
    // Attaching a thread to itself is not possible, and a zero id means the window is already
    // gone; both leave the object unattached.
    if (!other_ || other_ == self_) return;
    // A thread that can't answer an empty message within the bound is hung: attaching our input
    // to it could hold this thread as long as it hangs.
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutW(fg, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, UINT(bound.count()), &ignored)) {
        gaveUp_ = true;
        cmdDiag("[tray] 前台窗口无响应，放弃 AttachThreadInput");
        return;
    }
    attached_ = AttachThreadInput(self_, other_, TRUE) != 0;
}

ForegroundInputAttach::~ForegroundInputAttach() {
    // Only an attach that succeeded is undone, so the early exits of the constructor need no
    // clean-up.
    if (attached_) AttachThreadInput(self_, other_, FALSE);
}

webshell::TrayOptions mainTrayOptions(const MainWindowParts& parts) {
    webshell::TrayOptions t;
    t.tooltip = "文件管理器";
    // Each callback holds its own copy of what it needs, because the menu outlives this call and
    // the caller's `parts` reference.
    t.menu = {{"显示", [parts] { showMainFromTray(parts); }},
              {"", nullptr},
              {"退出", [shell = parts.shell] { quitApplication(shell); }}};
    t.onLeftClick = [parts] { showMainFromTray(parts); };
    t.onDoubleClick = [parts] { showMainFromTray(parts); };
    return t;
}

webshell::Tray* createMainTray(webshell::Application& app, const MainWindowParts& parts) {
    // The right-click callback needs the tray, which exists only once createTray returns. The
    // shared slot starts null and is filled afterwards; a click before that does nothing. It holds
    // a plain pointer and does not own the tray.
    auto tray = std::make_shared<std::atomic<webshell::Tray*>>(nullptr);
    webshell::TrayOptions t = mainTrayOptions(parts);
    // A right click opens the menu with our input attached to the foreground window's thread, so
    // that the menu closes when the user clicks elsewhere.
    t.onRightClick = [tray] {
        if (webshell::Tray* tr = *tray) showTrayMenuWithForeground([tr] { tr->showMenu(); });
    };
    *tray = app.createTray(std::move(t));
    return *tray;
}

HWND findMainWndWin(const AppShell& shell) {
    HWND h = shell.mainHandle();
    // A handle kept after its window was destroyed fails IsWindow and counts as none.
    return h && IsWindow(h) ? h : nullptr;
}

void showTrayMenuWithForeground(const std::function<void()>& open) {
    // Stays attached until `open` returns, so the menu call has to run inside this scope.
    ForegroundInputAttach attach(GetForegroundWindow());
    open();
}

void forceMainWindowForeground(const AppShell& shell) {
    HWND h = findMainWndWin(shell);
    if (!h || GetForegroundWindow() == h || mainWindowBehindBrowser(shell)) return;
    // Windows restricts which threads may take the foreground; sharing input with the present
    // foreground thread lets the request through. The attach must therefore come before
    // SetForegroundWindow.
    ForegroundInputAttach attach(GetForegroundWindow());
    SetForegroundWindow(h);
    BringWindowToTop(h);
}

void ensureMainWindowOnScreen(const MainWindowParts& parts) {
    HWND h = findMainWndWin(parts.shell);
    RECT r{};
    if (!h || !GetWindowRect(h, &r)) return;
    PlacementRect rc{r.left, r.top, r.right, r.bottom};
    const VirtualScreen v = parts.placement->screen();
    // A window that rcOffscreen does not report keeps its place, so a position the user chose is
    // not reset.
    if (!rcOffscreen(rc, v)) return;
    winDiag("tray-show: offscreen rect=(%d,%d,%d,%d) virtual=(%d,%d,%d,%d) -> center", rc.left, rc.top, rc.right,
            rc.bottom, v.x, v.y, v.width, v.height);
    parts.placement->centre(parts.shell.mainWindow());
}

// Restores position and show state in one call. True means the window needed nothing or was
// restored; false, also given when there is no handle or placement, sends showMainFromTray to its
// step-by-step fallback.
bool atomicRestoreMain(const MainWindowParts& parts) {
    HWND h = findMainWndWin(parts.shell);
    if (!h) return false;
    auto p = getPlacement(h);
    if (!p) return false;
    PlacementRect normal = p->normal;
    const VirtualScreen screen = parts.placement->screen();
    const bool visible = (GetWindowLongPtrW(h, GWL_STYLE) & WS_VISIBLE) != 0;
    if (p->showCmd == SW_SHOWMAXIMIZED) {
        if (visible) return true;
        // The normal rectangle matters even for a maximised window: it is where the window goes
        // when the user un-maximises it.
        if (!rcFullyOnscreen(normal, screen)) {
            normal = cleanNormal(*parts.placement, normal);
            winDiag("tray-show: maximised bad normal rect -> clean (%d,%d,%d,%d)", normal.left, normal.top, normal.right,
                    normal.bottom);
        }
        bool ok = restoreAtRectShow(h, SW_SHOWMAXIMIZED, normal);
        winDiag("tray-show: atomic restore (maximized) ret=%s", tf(ok));
        return ok;
    }
    // A rectangle not fully on screen is replaced even if the window is visible; a good one needs
    // work only when the window is hidden.
    if (!rcFullyOnscreen(normal, screen)) {
        PlacementRect clean = cleanNormal(*parts.placement, normal);
        winDiag("tray-show: bad normal rect (%d,%d,%d,%d) -> clean (%d,%d,%d,%d)", normal.left, normal.top, normal.right,
                normal.bottom, clean.left, clean.top, clean.right, clean.bottom);
        normal = clean;
    } else if (visible) {
        return true;
    }
    bool ok = restoreAtRectShow(h, SW_SHOWNORMAL, normal);
    winDiag("tray-show: atomic restore ret=%s", tf(ok));
    return ok;
}

void showMainFromTray(const MainWindowParts& parts) {
    const AppShell& shell = parts.shell;
    auto* w = shell.mainWindow();
    if (!w) {
        winDiag("tray-show: mainWindow == nil!");
        return;
    }
    HWND h = findMainWndWin(shell);
    winDiag("tray-show: begin minimised=%s visible=%s", tf(h && IsIconic(h)), tf(h && IsWindowVisible(h)));
    w->markHidden(false);
    if (!atomicRestoreMain(parts)) {
        w->unminimise();
        ensureMainWindowOnScreen(parts);
    }
    w->show();
    w->focus();
    forceMainWindowForeground(shell);
    // Looked up again, since the calls above may have created the handle or it may have gone.
    h = findMainWndWin(shell);
    if (!h) {
        winDiag("tray-show: probe hwndOf=0（主窗口真身不存在：原生句柄未创建或已销毁）");
        w->show();
        h = findMainWndWin(shell);
        winDiag("tray-show: re-probe after re-Show: hwnd=%#x", reinterpret_cast<uintptr_t>(h));
        // Recreating is the last resort, tried only after a second show still left no native
        // handle.
        if (!h) {
            recreateMainWindow(parts);
            h = findMainWndWin(shell);
            winDiag("tray-show: after recreate: hwnd=%#x", reinterpret_cast<uintptr_t>(h));
        }
    }
    // Repeated here because a window that got its handle only in the steps above missed the
    // earlier foreground call.
    if (h && !mainWindowBehindBrowser(shell)) {
        SetForegroundWindow(h);
        BringWindowToTop(h);
    }
    winDiag("tray-show: done visible=%s focused=%s", tf(w->isVisible()), tf(h && GetForegroundWindow() == h));
}

void toggleMainWindowHotkey(const MainWindowParts& parts) {
    auto* app = parts.shell.application();
    if (!app) return;
    // Capturing `parts` by reference relies on dispatchSync returning only after the lambda has
    // run; a queued call would need a copy.
    app->dispatchSync([&parts] {
        const AppShell& shell = parts.shell;
        auto* w = shell.mainWindow();
        if (!w) return;
        HWND h = findMainWndWin(shell);
        // Behind a browser the native window is never the foreground one: the hotkey hides a
        // shown window there and shows a hidden one.
        const bool front = w->behindBrowser() ? w->isVisible() : h && IsWindowVisible(h) && GetForegroundWindow() == h;
        // Hiding takes a live handle on a window that is in front and not minimised. A visible
        // window covered by another one is brought forward instead, so a second press is what
        // hides it.
        if (!h || !front || IsIconic(h)) {
            showMainFromTray(parts);
            return;
        }
        // Marked before hiding; showMainFromTray clears the mark again before it restores the
        // window.
        w->markHidden(true);
        w->hide();
    });
}

}  // namespace tarvok
