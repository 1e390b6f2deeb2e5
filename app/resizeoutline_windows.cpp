#include "app/resizeoutline_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>

#include "base/diag_windows.h"
#include "base/handles.h"
#include "base/own_thread.h"

namespace tarvok {

namespace {

// A window's drag outline: the rectangle the drag started from, the last one proposed, and the
// translucent window that shows it (made on the first drag, destroyed with the window). Only the
// window's own thread touches it.
struct Outline {
    bool active = false;
    RECT start{};
    RECT proposed{};
    HWND window = nullptr;
    bool visible = false;
};

// What one window with this procedure keeps: the procedure it replaced, its parts and its
// outline. The window shell leaves a window's GWLP_USERDATA to this procedure, so the record
// lives there: made at the install, freed at WM_DESTROY when the replaced procedure is put back.
// The window procedure finds its record from the handle alone, which is what the slot is for;
// no table of windows is kept. Only the window's thread frees a record, so its procedure reads the
// slot without a lock; an install may come from another thread, so installs and the removal at
// WM_DESTROY take `slotMu`, and the parts (which an install adds to) have the record's lock. The
// outline is the window thread's.
std::mutex slotMu;
struct Subclass {
    WNDPROC previous = nullptr;
    std::mutex mu;
    OutlineWindowParts parts;
    Outline outline;
};

// Read afresh each time: a message handled on the way may have destroyed the window.
Subclass* subclassOf(HWND h) { return reinterpret_cast<Subclass*>(GetWindowLongPtrW(h, GWLP_USERDATA)); }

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
    WindowDC dc(h);
    if (!dc) return;
    const UniqueBrush edge(CreateSolidBrush(RGB(70, 130, 220))), inner(CreateSolidBrush(RGB(205, 228, 255)));
    FillRect(dc.get(), &rc, edge.get());
    RECT in{rc.left + 2, rc.top + 2, rc.right - 2, rc.bottom - 2};
    if (!isEmpty(in)) FillRect(dc.get(), &in, inner.get());
}

void showOutlinePreview(Outline& outline, const RECT& r) {
    if (isEmpty(r)) return;
    if (!outline.window) outline.window = createPreviewWindow();
    if (!outline.window) return;
    SetWindowPos(outline.window, HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_SHOWWINDOW | SWP_NOACTIVATE);
    outline.visible = true;
    paintOutline(outline.window);
}

void hideOutline(Outline& outline) {
    if (outline.window) ShowWindow(outline.window, SW_HIDE);
    outline.visible = false;
    outline.active = false;
}

// The rectangle the drag ended on, when it differs from where it started.
std::optional<RECT> outlineResult(const Outline& outline) {
    const RECT r = outline.proposed;
    if (isEmpty(r) || EqualRect(&r, &outline.start)) return std::nullopt;
    return r;
}

void sizingStep(HWND h, Outline& outline, RECT* proposed) {
    if (!outline.active) {
        outline.active = true;
        GetWindowRect(h, &outline.start);
    }
    outline.proposed = *proposed;
    showOutlinePreview(outline, *proposed);
    *proposed = outline.start;  // the window keeps its size during the drag
}

intptr_t passOn(HWND h, unsigned msg, uintptr_t wp, intptr_t lp) {
    Subclass* s = subclassOf(h);
    return s ? CallWindowProcW(s->previous, h, msg, wp, lp) : DefWindowProcW(h, msg, wp, lp);
}

bool isBorderHitWindow(HWND h) {
    Subclass* s = subclassOf(h);
    if (!s) return false;
    std::lock_guard lock(s->mu);
    return s->parts.borderHit;
}

// The window's activation control (a copy, called with no lock held), when it has one.
std::optional<MainWindowActivation> activationOf(HWND h) {
    Subclass* s = subclassOf(h);
    if (!s) return std::nullopt;
    std::lock_guard lock(s->mu);
    return s->parts.activation;
}

// Puts the replaced procedure back and frees the window's record (its outline window with it).
void uninstall(HWND h) {
    std::lock_guard slot(slotMu);
    Subclass* s = subclassOf(h);
    if (!s) return;
    SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(s->previous));
    SetWindowLongPtrW(h, GWLP_USERDATA, 0);
    if (s->outline.window) DestroyWindow(s->outline.window);
    delete s;
}

void addParts(OutlineWindowParts& into, OutlineWindowParts more) {
    if (more.borderHit) into.borderHit = true;
    if (more.onWake) into.onWake = std::move(more.onWake);
    if (more.activation) into.activation = std::move(more.activation);
}

// SetForegroundWindow alone: the window raises itself before a caption press, a move or a size.
bool raiseNow(HWND h) { return SetForegroundWindow(h) != 0; }

bool tryInstall(webshell::Window* window, const OutlineWindowParts& parts) {
    HWND h = window ? window->hwnd() : nullptr;
    return h && installOutlineProc(h, parts);
}

void setup(webshell::Window* window, OutlineWindowParts parts) {
    if (!window || tryInstall(window, parts)) return;
    auto done = std::make_shared<std::atomic<bool>>(false);
    window->on([window, done, parts = std::move(parts)](webshell::WindowEvent ev, const std::vector<std::string>&) {
        if (ev == webshell::WindowEvent::Shown && !*done) *done = tryInstall(window, parts);
    });
}

}  // namespace

bool installOutlineProc(HWND h, OutlineWindowParts parts) {
    if (!h || !IsWindow(h)) return false;
    std::lock_guard slot(slotMu);
    if (Subclass* s = subclassOf(h)) {
        std::lock_guard lock(s->mu);
        addParts(s->parts, std::move(parts));
        return true;
    }
    auto* s = new Subclass;
    s->parts = std::move(parts);
    // The record is in place before the procedure that reads it.
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
    s->previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(h, GWLP_WNDPROC));
    if (!s->previous || !SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&outlineWndProc))) {
        SetWindowLongPtrW(h, GWLP_USERDATA, 0);
        delete s;
        return false;
    }
    return true;
}

bool tryInstallOutlineResize(webshell::Window* window, OutlineWindowParts parts) { return tryInstall(window, parts); }
bool tryInstallOutlineResizeAssist(webshell::Window* window) { return tryInstall(window, {true, {}, std::nullopt}); }
void setupOutlineResize(webshell::Window* window, OutlineWindowParts parts) { setup(window, std::move(parts)); }
void setupOutlineResizeAssist(webshell::Window* window) { setup(window, {true, {}, std::nullopt}); }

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

OutlineView outlineView(HWND h) {
    Subclass* s = subclassOf(h);
    if (!s) return {};
    const Outline& outline = s->outline;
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
        // The shell's procedure gets the messages that still follow (WM_NCDESTROY) directly.
        uninstall(h);
        return r;
    }
    case WM_SIZE:
        if (noActivateStyle(h))
            if (auto a = activationOf(h)) a->onSize(wp);
        break;
    case WM_ACTIVATE:
        if (auto a = activationOf(h)) a->onWndActivate(h, wp);
        break;
    case WM_WINDOWPOSCHANGED:
        if (lp)
            if (auto a = activationOf(h)) a->onWindowPosChanged(h, *reinterpret_cast<const WINDOWPOS*>(lp));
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
            bool r = raiseNow(h);
            cmdDiag("[noactivate] 标题栏/缩放边按下同步前置 r=" + hex8(r ? 1 : 0) + " ht=" + hex8(wp) + " hwnd=" + hex8(h));
        }
        break;
    case WM_SYSCOMMAND: {
        const uintptr_t cmd = wp & 0xFFF0;
        if (cmd == SC_MINIMIZE && noActivateStyle(h)) {
            if (auto a = activationOf(h)) a->onSysCommand(wp);
            cmdDiag("[noactivate] SC_MINIMIZE（用户/Shell 主动最小化）hwnd=" + hex8(h));
        } else if ((cmd == SC_SIZE || cmd == SC_MOVE) && noActivateStyle(h) && GetForegroundWindow() != h) {
            bool r = raiseNow(h);
            cmdDiag("[noactivate] SC_MOVE 前同步前置 r=" + hex8(r ? 1 : 0) + " hwnd=" + hex8(h));
        }
        break;
    }
    case WM_SIZING:
        if (wp >= WMSZ_LEFT && wp <= WMSZ_BOTTOMRIGHT && lp)
            if (Subclass* s = subclassOf(h)) {
                sizingStep(h, s->outline, reinterpret_cast<RECT*>(lp));
                return TRUE;
            }
        break;
    case WM_CAPTURECHANGED:
        if (Subclass* s = subclassOf(h); s && s->outline.active && lp != 0) hideOutline(s->outline);
        break;
    case WM_POWERBROADCAST:
        if (wp == PBT_APMRESUMESUSPEND || wp == PBT_APMRESUMEAUTOMATIC) {
            std::function<void()> wake;
            if (Subclass* s = subclassOf(h)) {
                std::lock_guard lock(s->mu);
                wake = s->parts.onWake;
            }
            if (wake) runOnOwnThread(std::move(wake));
        }
        break;
    case WM_ENTERSIZEMOVE:
        if (auto a = activationOf(h)) a->onSizeMove(true);
        if (noActivateStyle(h)) {
            cmdDiag("[noactivate] WM_ENTERSIZEMOVE hwnd=" + hex8(h) + " fg=" + hex8(GetForegroundWindow()));
        }
        break;
    case WM_EXITSIZEMOVE: {
        if (Subclass* s = subclassOf(h); s && s->outline.active) {
            hideOutline(s->outline);
            if (auto r = outlineResult(s->outline))
                SetWindowPos(h, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
        }
        auto a = activationOf(h);
        if (a) a->onSizeMove(false);
        if (noActivateStyle(h)) cmdDiag("[noactivate] WM_EXITSIZEMOVE 到达 hwnd=" + hex8(h) + " fg=" + hex8(GetForegroundWindow()));
        if (a) a->afterSizeMove(h);
        break;
    }
    }
    return passOn(h, msg, wp, lp);
}

}  // namespace tarvok
