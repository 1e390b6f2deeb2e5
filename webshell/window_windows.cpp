#include "webshell/window_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <utility>

#include "base/text.h"
#include "webshell/page_server.h"

namespace tarvok::webshell {

namespace {

constexpr wchar_t kClassName[] = L"TarvokWindow";

Status registerClass() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = reinterpret_cast<WNDPROC>(&NativeWindow::windowProc);
    wc.cbWndExtra = sizeof(void*);    // slot 0: the NativeWindow; GWLP_USERDATA stays free for hooks
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    if (!wc.hIcon) wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    wc.lpszClassName = kClassName;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail(lastError("RegisterClassEx(TarvokWindow)"));
    return {};
}

DWORD styleFor(const WindowOptions& o) {
    if (o.frameless) {
        // No caption or border of the system; still a sizing frame when resizable, and the
        // system menu and boxes so that the taskbar and Alt+F4 work as for any window.
        DWORD s = WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
        if (o.resizable) s |= WS_THICKFRAME | WS_MAXIMIZEBOX;
        return s;
    }
    DWORD s = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    if (!o.resizable) s &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    return s;
}

DWORD exStyleFor(const WindowOptions& o) {
    DWORD s = 0;
    if (o.alwaysOnTop) s |= WS_EX_TOPMOST;
    if (o.skipTaskbar) s |= WS_EX_TOOLWINDOW;
    if (o.fileDrops) s |= WS_EX_ACCEPTFILES;
    return s;
}

RECT workAreaOf(HWND hwnd) {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    HMONITOR mon = hwnd ? MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST) : MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY);
    if (mon && GetMonitorInfoW(mon, &mi)) return mi.rcWork;
    RECT r{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return r;
}

}  // namespace

NativeWindow::NativeWindow(uint64_t id, const WindowOptions& options, WindowHost& host, PageServer& server,
                           std::unique_ptr<PageSurface> surface)
    : id_(id),
      host_(host),
      server_(server),
      surface_(std::move(surface)),
      behindBrowser_(surface_->ownsBrowserWindow()),
      options_(options) {}

Result<std::unique_ptr<NativeWindow>> NativeWindow::create(uint64_t id, const WindowOptions& options, WindowHost& host,
                                                           PageServer& server, std::unique_ptr<PageSurface> surface) {
    if (auto s = registerClass(); !s) return std::unexpected(s.error());
    std::unique_ptr<NativeWindow> w(new NativeWindow(id, options, host, server, std::move(surface)));

    const auto& b = options.background;
    w->brush_ = CreateSolidBrush(RGB(b.r, b.g, b.b));

    int width = std::max(options.width, options.minWidth), height = std::max(options.height, options.minHeight);
    RECT work = workAreaOf(nullptr);
    int x = work.left + std::max(0, int((work.right - work.left - width) / 2));
    int y = work.top + std::max(0, int((work.bottom - work.top - height) / 2));

    // Created hidden; shown below once everything is in place, so the first Shown event
    // already finds the page session.
    HWND hwnd = CreateWindowExW(exStyleFor(options), kClassName, toWide(options.title).c_str(), styleFor(options), x, y,
                                width, height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) return fail(lastError("CreateWindowEx(TarvokWindow)"));
    SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(w.get()));  // until now the default procedure answered
    {
        std::lock_guard lock(w->mu_);
        w->hwnd_ = hwnd;
    }
    if (options.fileDrops) DragAcceptFiles(hwnd, TRUE);

    if (auto s = w->openSession(); !s) fprintf(stderr, "window: %s\n", s.error().message().c_str());
    // Test mode: the address is written now, so a test can open the page of a hidden window too.
    if (!w->surface_->ownsBrowserWindow()) w->openSurface();
    if (!options.hidden) {
        if (w->behindBrowser_)
            w->browserShown();
        else
            ShowWindow(hwnd, SW_SHOW);
    }
    return w;
}

NativeWindow::~NativeWindow() {
    destroyNative();
    if (brush_) DeleteObject(static_cast<HBRUSH>(brush_));
}

HWND NativeWindow::hwnd() const {
    std::lock_guard lock(mu_);
    return hwnd_;
}

WindowOptions NativeWindow::options() const {
    std::lock_guard lock(mu_);
    return options_;
}

void NativeWindow::markHidden(bool hidden) {
    std::lock_guard lock(mu_);
    options_.hidden = hidden;
}

std::string NativeWindow::launchUrl() const {
    std::lock_guard lock(mu_);
    return launchUrl_;
}

void NativeWindow::on(Listener listener) {
    std::lock_guard lock(mu_);
    listeners_.push_back(std::move(listener));
}

void NativeWindow::emit(WindowEvent event, const std::vector<std::string>& payload) {
    std::vector<Listener> copy;
    {
        std::lock_guard lock(mu_);
        copy = listeners_;
    }
    for (auto& l : copy) l(event, payload);
}

// ---- window work (any thread; carried out on the user-interface thread) ---------------------

void NativeWindow::show() {
    host_.ui()->dispatchSync([this] {
        HWND h = hwnd();
        if (!h) return;
        if (!behindBrowser_) {
            ShowWindow(h, IsIconic(h) ? SW_RESTORE : SW_SHOW);
            return;
        }
        browserShown();
        // Shown already, but its browser window was closed meanwhile (a close the quit rule kept
        // open): the show opens the page again.
        if (!surfaceOpen_) openSurface();
    });
}

void NativeWindow::hide() {
    host_.ui()->dispatchSync([this] {
        HWND h = hwnd();
        if (!h) return;
        if (behindBrowser_)
            browserHidden();
        else
            ShowWindow(h, SW_HIDE);
    });
}

void NativeWindow::focus() {
    host_.ui()->dispatchSync([this] {
        HWND h = hwnd();
        if (!h) return;
        if (behindBrowser_) {
            // The user works in the browser window; the hidden native window must not take the
            // foreground from it (it would swallow the keyboard, and a shown one every click).
            if (surfaceOpen_) surface_->focus();
            return;
        }
        SetForegroundWindow(h);
        SetFocus(h);
    });
}

void NativeWindow::close() {
    host_.ui()->dispatchSync([this] {
        if (HWND h = hwnd()) SendMessageW(h, WM_CLOSE, 0, 0);
    });
}

void NativeWindow::setSize(int width, int height) {
    host_.ui()->dispatchSync([this, width, height] {
        HWND h = hwnd();
        if (!h) return;
        SetWindowPos(h, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    });
}

void NativeWindow::setPosition(int x, int y) {
    host_.ui()->dispatchSync([this, x, y] {
        HWND h = hwnd();
        if (!h) return;
        SetWindowPos(h, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    });
}

void NativeWindow::maximise() {
    host_.ui()->dispatchSync([this] {
        HWND h = hwnd();
        if (!h) return;
        ShowWindow(h, SW_MAXIMIZE);
        if (surfaceOpen_) {  // the browser window can't be maximised: give it the work area
            RECT work = workAreaOf(h);
            surface_->resize(work.right - work.left, work.bottom - work.top);
            surface_->move(work.left, work.top);
        }
    });
}

void NativeWindow::unminimise() {
    host_.ui()->dispatchSync([this] {
        if (HWND h = hwnd(); h && IsIconic(h)) ShowWindow(h, SW_RESTORE);
    });
}

bool NativeWindow::isMaximised() const {
    HWND h = hwnd();
    return h && IsZoomed(h);
}

bool NativeWindow::isVisible() const {
    HWND h = hwnd();
    if (behindBrowser_) return h && browserShown_.load();
    return h && IsWindowVisible(h);
}

void NativeWindow::destroyNative() {
    if (HWND h = hwnd()) DestroyWindow(h);
}

// ---- page session and surface ---------------------------------------------------------------

Status NativeWindow::openSession() {
    uint64_t gen = ++session_;
    std::weak_ptr<UiThread> weakUi = host_.ui();
    // The server calls these on its own threads; the window is only touched on the UI thread,
    // and once the application closed its dispatcher nothing reaches the window any more.
    PageSessionEvents events;
    events.onConnected = [weakUi, this, gen] {
        if (auto ui = weakUi.lock()) ui->dispatchAsync([this, gen] { pageConnected(gen); });
    };
    events.onDisconnected = [weakUi, this, gen] {
        if (auto ui = weakUi.lock()) ui->dispatchAsync([this, gen] { pageDisconnected(gen); });
    };
    std::string url = server_.openSession(id_, options().url, std::move(events));
    if (url.empty()) return fail("页面会话无法打开");
    std::lock_guard lock(mu_);
    launchUrl_ = std::move(url);
    urlUsed_ = false;
    return {};
}

void NativeWindow::openSurface() {
    if (surfaceOpen_ || !hwnd()) return;
    if (auto s = openSurfaceNow(); !s) fprintf(stderr, "page surface: %s\n", s.error().message().c_str());
}

Status NativeWindow::openSurfaceNow() {
    if (urlUsed_)  // the token of the last address is spent: a new session
        if (auto s = openSession(); !s) return s;
    urlUsed_ = true;
    closingSurface_ = false;
    if (auto s = surface_->open(launchUrl()); !s) return s;
    surfaceOpen_ = true;
    return {};
}

Status NativeWindow::setAddress(const std::string& url) {
    Status result = fail("窗口已关闭");
    host_.ui()->dispatchSync([&] {
        if (!hwnd()) return;
        {
            std::lock_guard lock(mu_);
            options_.url = url;
        }
        // The page shown now goes: its browser window is asked to close (through the session
        // that is about to end), and its session ends when the new one opens.
        if (surfaceOpen_ && surface_->ownsBrowserWindow()) {
            closingSurface_ = true;
            surface_->close();
        }
        surfaceOpen_ = false;
        if (auto s = openSession(); !s) {
            result = s;
            return;
        }
        // A browser window is there only while the window is shown; a hidden one opens the new
        // address at its next show.
        if (surface_->ownsBrowserWindow() && !isVisible()) {
            result = Status{};
            return;
        }
        result = openSurfaceNow();
    });
    return result;
}

void NativeWindow::pageConnected(uint64_t gen) {
    HWND h = hwnd();
    if (gen != session_ || !h) return;
    // A browser window opens at the browser's own size and place: it gets the window's.
    if (behindBrowser_ && surfaceOpen_) {
        if (IsZoomed(h)) {
            RECT work = workAreaOf(h);
            surface_->resize(work.right - work.left, work.bottom - work.top);
            surface_->move(work.left, work.top);
        } else {
            followSurface(h);
        }
    }
    emit(WindowEvent::PageLoaded);
}

void NativeWindow::pageDisconnected(uint64_t gen) {
    if (gen != session_ || !hwnd()) return;
    bool userClosed = surface_->ownsBrowserWindow() && surfaceOpen_ && !closingSurface_;
    if (surface_->ownsBrowserWindow()) surfaceOpen_ = false;
    closingSurface_ = false;
    emit(WindowEvent::PageClosed);
    // The user closed the browser window: that is the system close of this window.
    if (userClosed && isVisible()) PostMessageW(hwnd(), WM_CLOSE, 0, 0);
}

void NativeWindow::shown() {
    emit(WindowEvent::Shown);
    if (surface_->ownsBrowserWindow() && !surfaceOpen_) {
        host_.ui()->dispatchAsync([this] {
            if (isVisible()) openSurface();
        });
    }
}

// Behind a browser the native window stays hidden: a show is the browser window's (opened at once,
// or when the page session allows), a hide closes it.
void NativeWindow::browserShown() {
    if (browserShown_.exchange(true)) {
        if (std::exchange(showPending_, false)) shown();
        return;
    }
    shown();
}

void NativeWindow::browserHidden() {
    if (!browserShown_.exchange(false)) return;
    if (std::exchange(showPending_, false)) return;  // a show never announced: nothing to take back
    hiddenNow();
}

// Every show of the native window behind a browser, whoever asks for it (a placement restore, a
// tray show, the system): the window is kept hidden and not activated, and the show goes to the
// browser window instead. The window counts as shown at once (a hide that follows wins); the show
// is announced, and the browser window opened, after the positioning call has returned.
void NativeWindow::keepHidden(unsigned& swpFlags) {
    swpFlags |= SWP_NOACTIVATE;
    if (!(swpFlags & SWP_SHOWWINDOW)) return;
    swpFlags &= ~unsigned(SWP_SHOWWINDOW);
    if (browserShown_.exchange(true)) return;
    showPending_ = true;
    host_.ui()->dispatchAsync([this] {
        if (hwnd() && std::exchange(showPending_, false)) shown();
    });
}

void NativeWindow::hiddenNow() {
    emit(WindowEvent::Hidden);
    // A browser window can't be hidden: close it, and open the page again at the next show.
    if (surface_->ownsBrowserWindow() && surfaceOpen_) {
        closingSurface_ = true;
        surfaceOpen_ = false;
        surface_->close();
    }
}

void NativeWindow::ended() {
    {
        std::lock_guard lock(mu_);
        hwnd_ = nullptr;
    }
    if (surface_->ownsBrowserWindow() && surfaceOpen_) {
        closingSurface_ = true;
        surfaceOpen_ = false;
        surface_->close();  // delivered before the stream ends
    }
    server_.closeSession(id_);
    emit(WindowEvent::Closed);
}

// The browser window follows every move and size of the native window, whoever made it (the
// program, a placement restore, an outline resize); a maximised or minimised window is left alone.
void NativeWindow::followSurface(HWND h) {
    if (!surfaceOpen_ || IsIconic(h) || IsZoomed(h) || !isVisible()) return;
    RECT r{};
    if (!GetWindowRect(h, &r)) return;
    surface_->resize(r.right - r.left, r.bottom - r.top);
    surface_->move(r.left, r.top);
}

// ---- the window procedure ---------------------------------------------------------------------

intptr_t __stdcall NativeWindow::windowProc(HWND hwnd, unsigned msg, uintptr_t wp, intptr_t lp) {
    auto* self = reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(hwnd, 0));
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, 0, 0);
        LRESULT r = DefWindowProcW(hwnd, msg, wp, lp);
        self->ended();
        return r;
    }
    return self->handle(msg, wp, lp);
}

intptr_t NativeWindow::handle(unsigned msg, uintptr_t wp, intptr_t lp) {
    HWND h = hwnd();
    int minW, minH;
    {
        std::lock_guard lock(mu_);
        minW = options_.minWidth;
        minH = options_.minHeight;
    }
    switch (msg) {
    case WM_GETMINMAXINFO: {
        auto* mmi = reinterpret_cast<MINMAXINFO*>(lp);
        if (minW > 0) mmi->ptMinTrackSize.x = minW;
        if (minH > 0) mmi->ptMinTrackSize.y = minH;
        return 0;
    }
    case WM_WINDOWPOSCHANGING: {
        // The system applies the minimum only to some styles and only when sizing by mouse;
        // keep it for every size change.
        auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
        LRESULT r = DefWindowProcW(h, msg, wp, lp);
        if (behindBrowser_) keepHidden(pos->flags);
        if (!(pos->flags & SWP_NOSIZE) && !IsIconic(h)) {
            pos->cx = std::max(pos->cx, minW);
            pos->cy = std::max(pos->cy, minH);
        }
        return r;
    }
    case WM_WINDOWPOSCHANGED: {
        auto* pos = reinterpret_cast<const WINDOWPOS*>(lp);
        LRESULT r = DefWindowProcW(h, msg, wp, lp);
        if (pos->flags & SWP_SHOWWINDOW) shown();
        if (pos->flags & SWP_HIDEWINDOW) hiddenNow();
        if ((pos->flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE)) followSurface(h);
        return r;
    }
    case WM_SIZE: {
        LRESULT r = DefWindowProcW(h, msg, wp, lp);
        const bool wasIconic = iconic_;
        iconic_ = wp == SIZE_MINIMIZED;
        if (wp == SIZE_MINIMIZED && !wasIconic) emit(WindowEvent::Minimised);
        if (wp != SIZE_MINIMIZED && wasIconic) emit(WindowEvent::Restored);
        if (wp == SIZE_MAXIMIZED) emit(WindowEvent::Maximised);
        return r;
    }
    case WM_MOVE: {
        LRESULT r = DefWindowProcW(h, msg, wp, lp);
        if (!IsIconic(h)) emit(WindowEvent::Moved);
        return r;
    }
    case WM_ERASEBKGND: {
        RECT rc;
        GetClientRect(h, &rc);
        FillRect(reinterpret_cast<HDC>(wp), &rc, static_cast<HBRUSH>(brush_));
        return 1;
    }
    case WM_DROPFILES: {
        auto drop = reinterpret_cast<HDROP>(wp);
        std::vector<std::string> paths;
        UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            UINT len = DragQueryFileW(drop, i, nullptr, 0);
            std::wstring p(len + 1, L'\0');
            DragQueryFileW(drop, i, p.data(), len + 1);
            p.resize(len);
            paths.push_back(toUtf8(p));
        }
        DragFinish(drop);
        emit(WindowEvent::FilesDropped, paths);
        return 0;
    }
    case WM_CLOSE:
        emit(WindowEvent::CloseRequested);
        if (isMain())
            host_.mainWindowCloseRequested();
        else
            DestroyWindow(h);
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;  // we never hold a session end up
    case WM_ENDSESSION:
        if (wp) host_.sessionEnding();
        return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace tarvok::webshell
