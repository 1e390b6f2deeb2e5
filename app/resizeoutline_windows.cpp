#include "app/resizeoutline_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/diag_windows.h"
#include "base/own_thread.h"

namespace tarvok {

namespace {

std::mutex procMu;  // the three tables below (installs and WM_DESTROY run on the UI thread; tests read them)
std::map<HWND, WNDPROC> replaced;
std::set<HWND> borderHitWindows;
std::map<HWND, std::function<void()>> wakeHandlers;  // what a window does after a wake from sleep

std::atomic<bool> sizeMoveFlag{false};
std::atomic<bool> userMinimisedFlag{false};

// The outline (user-interface thread only).
struct Outline {
    bool active = false;
    RECT start{};
    RECT proposed{};
    HWND window = nullptr;
    bool visible = false;
} outline;

std::string hex8(uintptr_t v) {
    char b[16];
    snprintf(b, sizeof b, "%08x", unsigned(v & 0xFFFFFFFFu));
    return b;
}
std::string hex8(HWND h) { return hex8(reinterpret_cast<uintptr_t>(h)); }

bool noActivateStyle(HWND h) { return (GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_NOACTIVATE) != 0; }

bool isEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

intptr_t __stdcall previewWndProc(HWND h, unsigned msg, uintptr_t wp, intptr_t lp) { return DefWindowProcW(h, msg, wp, lp); }

HWND createPreviewWindow() {
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = reinterpret_cast<WNDPROC>(&previewWndProc);
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = L"TarvokResizeOutline";
        return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    if (!registered) return nullptr;
    HWND h = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_TOPMOST,
                             L"TarvokResizeOutline", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    if (h) SetLayeredWindowAttributes(h, 0, 130, LWA_ALPHA);
    return h;
}

void paintOutline(HWND h) {
    RECT rc{};
    GetClientRect(h, &rc);
    HDC dc = GetDC(h);
    if (!dc) return;
    HBRUSH edge = CreateSolidBrush(RGB(70, 130, 220));
    HBRUSH inner = CreateSolidBrush(RGB(205, 228, 255));
    FillRect(dc, &rc, edge);
    RECT in{rc.left + 2, rc.top + 2, rc.right - 2, rc.bottom - 2};
    if (!isEmpty(in)) FillRect(dc, &in, inner);
    DeleteObject(edge);
    DeleteObject(inner);
    ReleaseDC(h, dc);
}

void showOutlinePreview(const RECT& r) {
    if (isEmpty(r)) return;
    if (!outline.window) outline.window = createPreviewWindow();
    if (!outline.window) return;
    SetWindowPos(outline.window, HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_SHOWWINDOW | SWP_NOACTIVATE);
    outline.visible = true;
    paintOutline(outline.window);
}

void hideOutline() {
    if (outline.window) ShowWindow(outline.window, SW_HIDE);
    outline.visible = false;
    outline.active = false;
}

void applyOutlineRect(HWND h) {
    const RECT r = outline.proposed;
    if (isEmpty(r) || EqualRect(&r, &outline.start)) return;
    SetWindowPos(h, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void sizingStep(HWND h, RECT* proposed) {
    if (!outline.active) {
        outline.active = true;
        GetWindowRect(h, &outline.start);
    }
    outline.proposed = *proposed;
    showOutlinePreview(*proposed);
    *proposed = outline.start;  // the window keeps its size during the drag
}

intptr_t passOn(HWND h, unsigned msg, uintptr_t wp, intptr_t lp) {
    WNDPROC prev = nullptr;
    {
        std::lock_guard lock(procMu);
        if (auto it = replaced.find(h); it != replaced.end()) prev = it->second;
    }
    return prev ? CallWindowProcW(prev, h, msg, wp, lp) : DefWindowProcW(h, msg, wp, lp);
}

bool isBorderHitWindow(HWND h) {
    std::lock_guard lock(procMu);
    return borderHitWindows.count(h) != 0;
}

bool forcedForeground(HWND h) { return SetForegroundWindow(h) != 0; }

bool tryInstall(webshell::Window* window, bool borderHit, const std::function<void()>& onWake) {
    HWND h = window ? window->hwnd() : nullptr;
    return h && installOutlineProc(h, borderHit, onWake);
}

void setup(webshell::Window* window, bool borderHit, std::function<void()> onWake) {
    if (!window || tryInstall(window, borderHit, onWake)) return;
    auto done = std::make_shared<std::atomic<bool>>(false);
    window->on([window, borderHit, done, onWake = std::move(onWake)](webshell::WindowEvent ev, const std::vector<std::string>&) {
        if (ev == webshell::WindowEvent::Shown && !*done) *done = tryInstall(window, borderHit, onWake);
    });
}

}  // namespace

std::atomic<bool>& inSizeMoveLoop() { return sizeMoveFlag; }
std::atomic<bool>& userMinimised() { return userMinimisedFlag; }

bool installOutlineProc(HWND h, bool borderHit, std::function<void()> onWake) {
    if (!h) return false;
    {
        std::lock_guard lock(procMu);
        if (replaced.count(h)) {
            if (borderHit) borderHitWindows.insert(h);
            if (onWake) wakeHandlers[h] = std::move(onWake);
            return true;
        }
    }
    auto prev = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&outlineWndProc)));
    if (!prev) return false;
    {
        std::lock_guard lock(procMu);
        replaced[h] = prev;
        if (borderHit) borderHitWindows.insert(h);
        if (onWake) wakeHandlers[h] = std::move(onWake);
    }
    outline.active = false;
    return true;
}

bool tryInstallOutlineResize(webshell::Window* window, std::function<void()> onWake) {
    return tryInstall(window, false, onWake);
}
bool tryInstallOutlineResizeAssist(webshell::Window* window) { return tryInstall(window, true, {}); }
void setupOutlineResize(webshell::Window* window, std::function<void()> onWake) { setup(window, false, std::move(onWake)); }
void setupOutlineResizeAssist(webshell::Window* window) { setup(window, true, {}); }

bool rightGutterHitAt(const GutterGeometry& g, int x, int y) {
    const int ww = g.right - g.left, wh = g.bottom - g.top;
    if (ww <= 0 || wh <= 0 || g.clientWidth <= 0 || g.clientHeight <= 0) return false;
    const int dpi = g.dpi > 0 ? g.dpi : 96;
    auto d = [dpi](int v) { return std::max(1, (v * dpi + 95) / 96); };
    const int clientRight = g.left + (ww - g.clientWidth) / 2 + g.clientWidth;
    const int clientTop = g.top + (wh - g.clientHeight) / 2;
    return x >= clientRight - d(16) && x < clientRight - d(4) && y >= clientTop + d(16) &&
           y < clientTop + g.clientHeight - d(16);
}

bool rightGutterHit(HWND h, intptr_t lp) {
    RECT wr{}, cr{};
    if (!GetWindowRect(h, &wr) || !GetClientRect(h, &cr)) return false;
    GutterGeometry g{wr.left, wr.top, wr.right, wr.bottom, cr.right - cr.left, cr.bottom - cr.top, int(GetDpiForWindow(h))};
    return rightGutterHitAt(g, short(LOWORD(lp)), short(HIWORD(lp)));
}

int outlineBorderHit(HWND h, intptr_t lp) {
    RECT r{};
    if (!GetWindowRect(h, &r)) return 0;
    const int x = short(LOWORD(lp)), y = short(HIWORD(lp));
    if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) return 0;
    const int band = std::max(1, GetSystemMetrics(SM_CXSIZEFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER));
    const bool top = y < r.top + band, bottom = y >= r.bottom - band;
    const bool left = x < r.left + band, right = x >= r.right - band;
    if (top && left) return HTTOPLEFT;
    if (top && right) return HTTOPRIGHT;
    if (bottom && left) return HTBOTTOMLEFT;
    if (bottom && right) return HTBOTTOMRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    return 0;
}

bool outlineMaximized(HWND h) {
    WINDOWPLACEMENT wp{};
    wp.length = sizeof wp;
    return GetWindowPlacement(h, &wp) && wp.showCmd == SW_SHOWMAXIMIZED;
}

OutlineView outlineView() {
    OutlineView v;
    v.active = outline.active;
    v.visible = outline.visible && outline.window && IsWindowVisible(outline.window);
    if (outline.window) {
        RECT r{};
        GetWindowRect(outline.window, &r);
        v.left = r.left, v.top = r.top, v.right = r.right, v.bottom = r.bottom;
    }
    return v;
}

intptr_t __stdcall outlineWndProc(HWND h, unsigned msg, uintptr_t wp, intptr_t lp) {
    switch (msg) {
    case WM_DESTROY: {
        intptr_t r = passOn(h, msg, wp, lp);
        std::lock_guard lock(procMu);
        // The shell's procedure stays reachable for the messages that still follow (WM_NCDESTROY).
        if (auto it = replaced.find(h); it != replaced.end()) {
            SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(it->second));
            replaced.erase(it);
        }
        borderHitWindows.erase(h);
        wakeHandlers.erase(h);
        return r;
    }
    case WM_SIZE:
        if (wp != SIZE_MINIMIZED && noActivateStyle(h)) userMinimisedFlag = false;
        break;
    case WM_MOUSEACTIVATE:
        if (noActivateStyle(h)) {
            cmdDiag("[noactivate] WM_MOUSEACTIVATE 到达 hwnd=" + hex8(h) + " → MA_NOACTIVATE(3)");
            return MA_NOACTIVATE;
        }
        break;
    case WM_NCHITTEST:
        if (!outlineMaximized(h)) {
            if (rightGutterHit(h, lp)) return HTCLIENT;
            if (isBorderHitWindow(h)) {
                if (int hit = outlineBorderHit(h, lp)) return hit;
            }
        }
        break;
    case WM_NCRBUTTONDOWN:
        if ((wp == HTCAPTION || (wp >= HTLEFT && wp <= HTBOTTOMRIGHT)) && noActivateStyle(h) && GetForegroundWindow() != h) {
            bool r = forcedForeground(h);
            cmdDiag("[noactivate] 标题栏/缩放边按下同步前置 r=" + hex8(r ? 1 : 0) + " ht=" + hex8(wp) + " hwnd=" + hex8(h));
        }
        break;
    case WM_SYSCOMMAND: {
        const uintptr_t cmd = wp & 0xFFF0;
        if (cmd == SC_MINIMIZE && noActivateStyle(h)) {
            userMinimisedFlag = true;
            cmdDiag("[noactivate] SC_MINIMIZE（用户/Shell 主动最小化）hwnd=" + hex8(h));
        } else if ((cmd == SC_SIZE || cmd == SC_MOVE) && noActivateStyle(h) && GetForegroundWindow() != h) {
            bool r = forcedForeground(h);
            cmdDiag("[noactivate] SC_MOVE 前同步前置 r=" + hex8(r ? 1 : 0) + " hwnd=" + hex8(h));
        }
        break;
    }
    case WM_SIZING:
        if (wp >= WMSZ_LEFT && wp <= WMSZ_BOTTOMRIGHT && lp) {
            sizingStep(h, reinterpret_cast<RECT*>(lp));
            return TRUE;
        }
        break;
    case WM_CAPTURECHANGED:
        if (outline.active && lp != 0) hideOutline();
        break;
    case WM_POWERBROADCAST:
        if (wp == PBT_APMRESUMESUSPEND || wp == PBT_APMRESUMEAUTOMATIC) {
            std::function<void()> wake;
            {
                std::lock_guard lock(procMu);
                if (auto it = wakeHandlers.find(h); it != wakeHandlers.end()) wake = it->second;
            }
            if (wake) runOnOwnThread(std::move(wake));
        }
        break;
    case WM_ENTERSIZEMOVE:
        sizeMoveFlag = true;
        if (noActivateStyle(h)) {
            cmdDiag("[noactivate] WM_ENTERSIZEMOVE hwnd=" + hex8(h) + " fg=" + hex8(GetForegroundWindow()));
        }
        break;
    case WM_EXITSIZEMOVE: {
        if (outline.active) {
            hideOutline();
            applyOutlineRect(h);
        }
        sizeMoveFlag = false;
        if (noActivateStyle(h)) cmdDiag("[noactivate] WM_EXITSIZEMOVE 到达 hwnd=" + hex8(h) + " fg=" + hex8(GetForegroundWindow()));
        break;
    }
    }
    return passOn(h, msg, wp, lp);
}

}  // namespace tarvok
