/*
 * Runs the file-operation window: creates it shortly after an operation starts, sizes and places
 * it for progress or for a question, and closes it once nothing runs. Requests come from the
 * program (ensure, release, raise) and from the page (ready, setMode, setContentHeight, drag,
 * closeByPage); they change state under mu_ and hand window work to the clock's posted tasks,
 * where showNow and placeNow do it. Timers hold a weak pointer and, where they belong to one
 * window's life, the generation number, which goes up when a window is dropped so that late ones
 * do nothing. Hooks and window calls are made with mu_ released, because a window event can come
 * back into the controller.
 */
#include "app/opwin_windows.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>

#include <fmt/format.h>

#include "gen/app_events.h"

namespace tarvok {

namespace {

using namespace std::chrono_literals;

constexpr OpWinSize kProgressSize{420, 256, false};
constexpr auto kCreateDelay = 220ms;
constexpr auto kCloseDelay = 500ms;
constexpr auto kLoadWait = 4000ms;
constexpr auto kIdleCheck = 6000ms;
constexpr auto kHandleRetry = 20ms;
// The first try is immediate, so 50 tries at 20 ms wait about 980 ms for the handle.
constexpr int kHandleTries = 50;

// The short form of a duration: seconds with milliseconds from one second up, else milliseconds.
std::string shortDuration(std::chrono::milliseconds d) {
    // 1500 ms gives "1.500s", 320 ms gives "320ms".
    if (d >= 1s) return fmt::format("{:.3f}s", d.count() / 1000.0);
    return fmt::format("{}ms", d.count());
}

// The low edge is applied last and wins when the window is larger than the range. With lo 0 and hi
// 1920, size 420 at 1800 moves to 1500; size 2000 ends at 0.
int clampInto(int pos, int size, int lo, int hi) {
    if (pos + size > hi) pos = hi - size;
    return std::max(pos, lo);
}

// WS_EX_NOACTIVATE on or off; written only when it changes, left alone when it can't be read.
void setNoActivate(HWND h, bool on) {
    // Zero is also a valid style value, so the last error is cleared first to tell a failed read
    // from an empty style.
    SetLastError(0);
    LONG_PTR ex = GetWindowLongPtrW(h, GWL_EXSTYLE);
    if (ex == 0 && GetLastError() != 0) return;
    LONG_PTR want = on ? (ex | WS_EX_NOACTIVATE) : (ex & ~LONG_PTR(WS_EX_NOACTIVATE));
    if (want != ex) SetWindowLongPtrW(h, GWL_EXSTYLE, want);
}

winRect toWinRect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

}  // namespace

// Any other mode, an unknown one included, gets the progress size and counts as no question.
OpWinSize opWinSizeForMode(std::string_view mode) {
    if (mode == "conflict") return {524, 342, true};
    if (mode == "elevate") return {500, 366, true};
    return kProgressSize;
}

// Scales to physical pixels, rounding up and never below 1: 342 at 120 dpi is 427.5 and becomes
// 428. A dpi of zero or less counts as 96.
int opWinDip(int value, int dpi) {
    if (dpi <= 0) dpi = 96;
    return std::max(1, (value * dpi + 95) / 96);
}

// Chooses the position in order of priority: where the user dragged it, then centred on the main
// window for a question, then the bottom right corner. At 96 dpi in a work area of 1920 by 1040,
// the 420 by 256 progress window lands at (1484, 768).
OpWinPlacement opWindowPlacement(const OpWinPlacementInput& in) {
    OpWinPlacement p;
    p.width = opWinDip(in.widthDip, in.dpi);
    p.height = opWinDip(in.heightDip, in.dpi);
    const int margin = opWinDip(16, in.dpi);
    if (!in.haveWork) {
        p.x = p.y = 120;
        return p;
    }
    const winRect& w = in.work;
    // A dragged window stays where it is even when a question changes its size; it moves just as
    // far as needed to fit the work area.
    if (in.dragged) {
        p.x = clampInto(in.current.left, p.width, w.left, w.right);
        p.y = clampInto(in.current.top, p.height, w.top, w.bottom);
    } else if (in.questionMode && in.haveMain && in.main.left < in.main.right) {
        // A main window from 100 to 1300 has its middle at 700, so a 524 wide question starts at
        // 438.
        p.x = clampInto((in.main.left + in.main.right) / 2 - p.width / 2, p.width, w.left, w.right);
        p.y = clampInto((in.main.top + in.main.bottom) / 2 - p.height / 2, p.height, w.top, w.bottom);
    } else {
        p.x = w.right - p.width - margin;
        p.y = w.bottom - p.height - margin;
    }
    return p;
}

// Created hidden, so that showNow can place the window and choose whether it takes the focus
// before it appears.
webshell::WindowOptions opWindowOptions() {
    webshell::WindowOptions o;
    o.name = "fileop-progress";
    o.title = "文件操作";
    o.url = "/?win=op";
    o.width = kProgressSize.width;
    o.height = kProgressSize.height;
    o.alwaysOnTop = true;
    o.resizable = false;
    o.frameless = true;
    o.hidden = true;
    o.skipTaskbar = true;
    o.background = {255, 255, 255, 255};
    o.fileDrops = false;
    return o;
}

// ---- the controller ---------------------------------------------------------------------------

std::shared_ptr<OpWindowController> OpWindowController::create(OpWinClock& clock, OpWinHooks hooks) {
    // Shared ownership is required: timers and posted tasks take weak_from_this, which is empty
    // for an object that no shared_ptr holds.
    return std::shared_ptr<OpWindowController>(new OpWindowController(clock, std::move(hooks)));
}

// The clock is held by reference and must outlive the controller.
OpWindowController::OpWindowController(OpWinClock& clock, OpWinHooks hooks) : clock_(clock), hooks_(std::move(hooks)) {}

void OpWindowController::log(const std::string& text) {
    if (hooks_.log) hooks_.log("[opwin] " + text);
}

void OpWindowController::emit(const std::string& name, const nlohmann::json& data) {
    if (hooks_.events) hooks_.events->emit(name, data);
}

// With no hook the answer is no, so a scheduled creation then makes no window.
bool OpWindowController::activeNow() { return hooks_.activeNow && hooks_.activeNow(); }

OpWindowController::View OpWindowController::view() const {
    std::lock_guard lock(mu_);
    return {window_, width_, height_, questionMode_, dragged_, shown_, unavailable_, loaded_, generation_,
            createTimer_ != 0, closeTimer_ != 0};
}

bool OpWindowController::uiAvailable() const {
    std::lock_guard lock(mu_);
    return !unavailable_;
}

// An existing window is shown again without activation; otherwise creation is scheduled.
void OpWindowController::ensure() {
    webshell::Window* w = nullptr;
    {
        std::lock_guard lock(mu_);
        // A new request gives the window another chance after an earlier failure.
        unavailable_ = false;
        if (closeTimer_) clock_.disarm(std::exchange(closeTimer_, 0));
        w = window_;
        if (!w) {
            // Creation is already pending; its countdown goes on, so a run of requests can't keep
            // pushing the window back.
            if (createTimer_) return;
            const uint64_t gen = generation_;
            std::weak_ptr<OpWindowController> weak = weak_from_this();
            createTimer_ = clock_.arm(kCreateDelay, [weak, gen] {
                if (auto self = weak.lock()) self->createScheduled(gen);
            });
            return;
        }
    }
    show(w, false);
}

void OpWindowController::createScheduled(uint64_t gen) {
    {
        std::lock_guard lock(mu_);
        // A timer from an earlier generation must leave createTimer_ alone, since it may by now
        // hold the id of a newer timer.
        if (gen != generation_) return;
        createTimer_ = 0;
    }
    // An operation that ended within the delay never shows the window.
    if (activeNow()) createWindow();
}

void OpWindowController::createWindow() {
    webshell::Window* w = hooks_.createWindow ? hooks_.createWindow(opWindowOptions()) : nullptr;
    if (!w) {
        giveUp("窗口创建失败");
        return;
    }
    uint64_t gen;
    {
        std::lock_guard lock(mu_);
        window_ = w;
        // Every new window starts in progress mode and undragged, whatever its predecessor was.
        shown_ = dragged_ = questionMode_ = loaded_ = false;
        width_ = kProgressSize.width;
        height_ = kProgressSize.height;
        gen = generation_;
    }
    // A browser window as page surface brings its own frame and taskbar button, stays under other
    // windows and takes the focus when it opens; only the native window can do better.
    const auto caps = w->surfaceCapabilities();
    if (!caps.alwaysOnTop || !caps.frameless)
        log("页面窗口不支持无边框、置顶、不显示任务栏按钮与不激活显示，这些仅对原生窗口生效");

    std::weak_ptr<OpWindowController> weak = weak_from_this();
    // The handler is tied to this window, so pageLoaded and windowClosing can compare it with the
    // current one and ignore events of an old window.
    w->on([weak, w](webshell::WindowEvent ev, const std::vector<std::string>&) {
        auto self = weak.lock();
        if (!self) return;
        if (ev == webshell::WindowEvent::PageLoaded) self->pageLoaded(w);
        if (ev == webshell::WindowEvent::Closed) self->windowClosing(w);
    });
    // The ids of this timer and the idle check are not kept; neither is cancelled, and the checks
    // in their handlers make them harmless once the window is loaded or replaced.
    clock_.arm(kLoadWait, [weak, gen, w] {
        if (auto self = weak.lock()) self->loadTimedOut(gen, w);
    });
    // A surface that opens the page only when the window is shown would never load a hidden
    // window: show it now, in its corner and without the focus, and let the page load there.
    if (!caps.loadsHidden) {
        log("页面窗口无法在隐藏时加载，创建后立即显示");
        show(w, false);
    }
    clock_.arm(kIdleCheck, [weak, gen, w] {
        if (auto self = weak.lock()) self->idleCheck(gen, w);
    });
}

// The first of this event and the page's ready call sets loaded_; a repeated load event shows
// nothing again.
void OpWindowController::pageLoaded(webshell::Window* w) {
    {
        std::lock_guard lock(mu_);
        if (window_ != w || loaded_) return;
        loaded_ = true;
    }
    show(w, false);
}

void OpWindowController::loadTimedOut(uint64_t gen, webshell::Window* w) {
    {
        std::lock_guard lock(mu_);
        if (gen != generation_ || window_ != w || loaded_) return;
    }
    giveUp("页面加载超时");
}

// Runs once per window, 6 s after its creation, and catches a window left open with no operation,
// for example when no release followed.
void OpWindowController::idleCheck(uint64_t gen, webshell::Window* w) {
    {
        std::lock_guard lock(mu_);
        if (gen != generation_ || window_ != w) return;
    }
    if (activeNow()) return;
    log("僵尸窗自愈：6s 无操作，主动关闭");
    close("僵尸自愈");
}

// Creation still pending is called off at once. An existing window gets 500 ms, and each further
// release starts that wait afresh, so operations in quick succession share one window.
void OpWindowController::release() {
    std::lock_guard lock(mu_);
    if (createTimer_) clock_.disarm(std::exchange(createTimer_, 0));
    if (!window_) return;
    if (closeTimer_) clock_.disarm(closeTimer_);
    const uint64_t gen = generation_;
    std::weak_ptr<OpWindowController> weak = weak_from_this();
    closeTimer_ = clock_.arm(kCloseDelay, [weak, gen] {
        if (auto self = weak.lock()) self->closeIfIdle(gen);
    });
}

void OpWindowController::closeIfIdle(uint64_t gen) {
    {
        std::lock_guard lock(mu_);
        if (gen != generation_) return;
        closeTimer_ = 0;
    }
    // An operation may have started during the wait, in which case the window stays.
    if (!activeNow()) close("操作完成");
}

// Forgets the window under the lock before the native close is posted. The closing event then
// finds a different current window, so windowClosing does not take it for the user's and cancel
// the operations. The closed event is sent even when there was no window.
void OpWindowController::close(const std::string& reason) {
    webshell::Window* w = nullptr;
    {
        std::lock_guard lock(mu_);
        w = std::exchange(window_, nullptr);
        shown_ = dragged_ = questionMode_ = loaded_ = false;
        ++generation_;
        if (createTimer_) clock_.disarm(std::exchange(createTimer_, 0));
        if (closeTimer_) clock_.disarm(std::exchange(closeTimer_, 0));
    }
    if (w) {
        std::weak_ptr<OpWindowController> weak = weak_from_this();
        // The window is closed even if the controller is gone by then; the controller is needed
        // just for the timing and the log.
        clock_.post([weak, w] {
            auto self = weak.lock();
            const auto start = self ? self->clock_.now() : std::chrono::steady_clock::time_point();
            try {
                w->close();
            } catch (...) {
            }
            if (!self) return;
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(self->clock_.now() - start);
            if (took > 300ms) self->log("关闭耗时 " + shortDuration(took));
        });
    }
    emit(gen::events::fileOpWindowClosed, {{"reason", reason}});
}

// Used when creation fails or the page doesn't load in time. The questions are unblocked last,
// when uiAvailable already answers no, so whoever wakes up and asks sees that this window can't be
// used.
void OpWindowController::giveUp(const std::string& reason) {
    close("创建失败");
    {
        std::lock_guard lock(mu_);
        unavailable_ = true;
    }
    emit(gen::events::fileOpWindowUnavailable, {{"reason", reason}});
    log("独立进度窗不可用：" + reason);
    if (hooks_.unblockPendingAsks) hooks_.unblockPendingAsks();
}

// The window's native window is gone. When the program closed it, it is no longer the current
// window (close dropped it first), and nothing more happens: a late closing of an old window
// must not touch the one that replaced it, nor cancel the operations that one shows. The current
// window closed by the system (the user closed it) cancels every running operation.
void OpWindowController::windowClosing(webshell::Window* w) {
    {
        std::lock_guard lock(mu_);
        if (window_ != w) return;
        window_ = nullptr;
        shown_ = dragged_ = questionMode_ = loaded_ = false;
        // Makes the load wait, the idle check and a pending close of this window run out without
        // effect.
        ++generation_;
    }
    if (hooks_.cancelAllOps) hooks_.cancelAllOps();
}

// With no window this goes the way of ensure: created after the delay, if an operation still runs,
// and shown without activation.
void OpWindowController::raise() {
    webshell::Window* w = nullptr;
    {
        std::lock_guard lock(mu_);
        w = window_;
    }
    if (w)
        show(w, true);
    else
        ensure();
}

// ---- show and placement -------------------------------------------------------------------------

void OpWindowController::show(webshell::Window* w, bool activate) {
    // Posted even when the caller is already on the right thread, so the window is never touched
    // inside the caller's own call or lock.
    std::weak_ptr<OpWindowController> weak = weak_from_this();
    clock_.post([weak, w, activate] {
        if (auto self = weak.lock()) self->showNow(w, activate, 1);
    });
}

// Copies the state under the lock, then asks the system with it released. The work area is that of
// the main window's monitor, or of the primary one when there is no main window.
OpWinPlacement OpWindowController::placementOf(HWND h) {
    OpWinPlacementInput in;
    {
        std::lock_guard lock(mu_);
        in.widthDip = width_;
        in.heightDip = height_;
        in.dragged = dragged_;
        in.questionMode = questionMode_;
    }
    in.dpi = static_cast<int>(GetDpiForWindow(h));
    RECT cur{};
    GetWindowRect(h, &cur);
    in.current = toWinRect(cur);
    HWND main = hooks_.mainWindow ? hooks_.mainWindow() : nullptr;
    HMONITOR mon = main ? MonitorFromWindow(main, MONITOR_DEFAULTTONEAREST) : MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (mon && GetMonitorInfoW(mon, &mi)) {
        in.haveWork = true;
        in.work = toWinRect(mi.rcWork);
    }
    RECT mr{};
    if (main && GetWindowRect(main, &mr)) {
        in.haveMain = true;
        in.main = toWinRect(mr);
    }
    return opWindowPlacement(in);
}

// Places the window and, the first time, makes it visible. While the native handle doesn't exist
// it arms itself again with tries + 1.
void OpWindowController::showNow(webshell::Window* w, bool activate, int tries) {
    bool wasShown, question;
    {
        std::lock_guard lock(mu_);
        if (window_ != w) return;  // closed or replaced meanwhile
        wasShown = shown_;
        question = questionMode_;
    }
    HWND h = w->hwnd();
    if (!h) {
        if (tries < kHandleTries) {
            std::weak_ptr<OpWindowController> weak = weak_from_this();
            clock_.arm(kHandleRetry, [weak, w, activate, tries] {
                if (auto self = weak.lock()) self->showNow(w, activate, tries + 1);
            });
            return;
        }
        // After the last try the shell's own show is used, without placement. shown_ stays false,
        // so a later show goes through the first-time path again.
        try {
            w->show();
            if (activate) w->focus();
        } catch (...) {
        }
        log("句柄未就绪，退回 Show()");
        return;
    }
    try {
        // The style comes off for a question or an explicit raise, which need the keyboard, and
        // goes on for plain progress so that a click doesn't take the focus from the user's work.
        setNoActivate(h, !activate && !question);
        const OpWinPlacement p = placementOf(h);
        SetWindowPos(h, HWND_TOPMOST, p.x, p.y, p.width, p.height, SWP_NOACTIVATE);
        // The shell's size and position carry the page surface along with the native window.
        w->setSize(p.width, p.height);
        w->setPosition(p.x, p.y);
        // Behind a browser window the native window is never shown: the shell's show opens the
        // browser window and leaves the native one hidden and inactive.
        const bool behindBrowser = w->behindBrowser();
        if (!wasShown) {
            // The shell's show activates a native window; a progress show must not take the focus.
            if (activate || behindBrowser)
                w->show();
            else
                ShowWindow(h, SW_SHOWNOACTIVATE);
            std::lock_guard lock(mu_);
            // The lock was not held during the show, so the window may have been closed or
            // replaced; its successor must not be marked as shown.
            if (window_ == w) shown_ = true;
        }
        if (activate) w->focus();
        // Checked on every call, so a window that was shown before but is hidden now comes back
        // too.
        if (!w->isVisible()) {
            if (behindBrowser) {
                w->show();
            } else {
                ShowWindow(h, SW_SHOWNOACTIVATE);
                log("Show() 后仍不可见 → 改用 ShowWindow(SW_SHOWNOACTIVATE)");
            }
        }
        log(fmt::format("显示 hwnd=0x{:X} pos=({},{}) size={}x{} activate={} visible={} shown={}",
                        reinterpret_cast<uintptr_t>(h), p.x, p.y, p.width, p.height, activate, w->isVisible(),
                        wasShown));
    } catch (...) {
    }
}

// Resizes and repositions without showing, activating or changing the style. When the handle never
// comes it stops silently; a later show computes the placement anew.
void OpWindowController::placeNow(webshell::Window* w, int tries) {
    {
        std::lock_guard lock(mu_);
        if (window_ != w) return;
    }
    HWND h = w->hwnd();
    if (!h) {
        if (tries < kHandleTries) {
            std::weak_ptr<OpWindowController> weak = weak_from_this();
            clock_.arm(kHandleRetry, [weak, w, tries] {
                if (auto self = weak.lock()) self->placeNow(w, tries + 1);
            });
        }
        return;
    }
    const OpWinPlacement p = placementOf(h);
    SetWindowPos(h, HWND_TOPMOST, p.x, p.y, p.width, p.height, SWP_NOACTIVATE);
    w->setSize(p.width, p.height);
    w->setPosition(p.x, p.y);
}

// ---- the page's methods -------------------------------------------------------------------------

void OpWindowController::ready() {
    webshell::Window* w = nullptr;
    bool wasShown;
    {
        std::lock_guard lock(mu_);
        w = window_;
        wasShown = shown_;
        if (w) loaded_ = true;  // a page that calls has loaded: the load wait is over
    }
    emit(gen::events::fileOpWindowReady, nullptr);
    log("页面已就绪");
    // Covers a page whose load event never came; a window already on screen is left as it is.
    if (w && !wasShown) show(w, false);
}

void OpWindowController::drag() {
    webshell::Window* w = nullptr;
    {
        std::lock_guard lock(mu_);
        if (!window_) return;
        // From now on placement starts from the window's current position instead of the corner or
        // the centre.
        dragged_ = true;
        w = window_;
    }
    if (!w->surfaceCapabilities().frameless) {
        log("FileOpWindowDrag: 页面窗口自带边框，不支持由页面拖动");
        return;
    }
    // The system's own move loop, as a press on a caption starts it.
    clock_.post([w] {
        if (HWND h = w->hwnd()) {
            // The press began in the page, which may hold the mouse capture; the move loop needs
            // it released to follow the pointer.
            ReleaseCapture();
            SendMessageW(h, WM_NCLBUTTONDOWN, HTCAPTION, 0);
        }
    });
}

// A question is shown with activation so it can be answered at once; going back to progress shows
// the window without. "conflict" gives 524 by 342, centred on the main window unless the user
// dragged it.
void OpWindowController::setMode(const std::string& mode) {
    const OpWinSize s = opWinSizeForMode(mode);
    webshell::Window* w = nullptr;
    {
        std::lock_guard lock(mu_);
        width_ = s.width;
        height_ = s.height;
        questionMode_ = s.question;
        w = window_;
    }
    if (w) show(w, s.question);
}

void OpWindowController::setContentHeight(int height) {
    webshell::Window* w = nullptr;
    {
        std::lock_guard lock(mu_);
        // Progress mode is recognised by its exact size and keeps it, whatever height the page
        // reports.
        if (width_ == kProgressSize.width && height_ == kProgressSize.height) return;
        // The page's height is limited to 160 to 700, then 36 is added: 100 gives 196, 300 gives
        // 336 and 900 gives 736.
        height_ = std::clamp(height, 160, 700) + 36;
        w = window_;
    }
    if (!w) return;
    std::weak_ptr<OpWindowController> weak = weak_from_this();
    clock_.post([weak, w] {
        if (auto self = weak.lock()) self->placeNow(w, 1);
    });
}

// Closes the window and leaves the operations running, unlike a close by the system, which reaches
// windowClosing with the window still current and cancels them.
void OpWindowController::closeByPage() {
    {
        std::lock_guard lock(mu_);
        if (!window_) return;
    }
    log("× 主动关窗");
    close("用户关闭");
}

}  // namespace tarvok
