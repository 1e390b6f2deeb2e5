/*
 * Keeps the main window in the WS_EX_NOACTIVATE style, under which a click does not activate it,
 * and takes the foreground explicitly instead. tryInstall records the handle and sets the style;
 * activate checks the state and leaves the forcing to a thread of its own. The message handlers
 * keep the size-move and minimised flags that those tasks consult. Copies of MainWindowActivation
 * share one State, so callbacks and tasks can outlive the object that started them. After an
 * outside program ends, watchProcessExit leads to restoreSoon, which ends with nudgePaint.
 */
#include "app/noactivate_windows.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "base/diag_windows.h"
#include "base/handles.h"
#include "base/own_thread.h"
#include "base/text.h"
#include "webshell/window.h"

namespace tarvok {

namespace {

using Clock = std::chrono::system_clock;

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// Keeps the low 32 bits, which are the significant ones of a window handle: 0x1000A0B2C would
// print as 000a0b2c.
std::string hex8(const void* h) { return fmt::format("{:08x}", reinterpret_cast<uintptr_t>(h) & 0xffffffffu); }

// Fills each empty entry with the real system call, so an empty record means the system's
// behaviour throughout and a caller may replace single calls.
ForegroundCalls completedCalls(const ForegroundCalls& calls) {
    ForegroundCalls c = calls;
    if (!c.setForeground) c.setForeground = [](HWND h) { return SetForegroundWindow(h) != FALSE; };
    if (!c.lockSetForeground) c.lockSetForeground = [](UINT code) { return LockSetForegroundWindow(code) != FALSE; };
    if (!c.allowSetForeground) c.allowSetForeground = [](DWORD pid) { return AllowSetForegroundWindow(pid) != FALSE; };
    return c;
}

// Asks the window itself each time. A null or destroyed handle reads as 0 and gives false, which
// makes this the entry check of several message handlers.
bool hasStyle(HWND h) { return (GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_NOACTIVATE) != 0; }

template <class F>
void onTask(F f) {
    runOnOwnThread(std::move(f));
}

}  // namespace

// Every field atomic, no lock; the shell has its own.
struct MainWindowActivation::State {
    explicit State(AppShell s) : shell(std::move(s)) {}
    const AppShell shell;
    std::atomic<HWND> main{nullptr};
    std::atomic<bool> inSizeMove{false};
    // Set by the minimise command and cleared by a size message of another kind; it tells
    // restoreSoon to leave the window down.
    std::atomic<bool> userMinimised{false};
    std::atomic<int64_t> lastTaskbarReactivateMs{0};
    // Like the field above, a time of last use that limits repeats; 0 lets the first attempt pass.
    std::atomic<int64_t> lastNudgeMs{0};

    // The recorded main window, else the shell's main window if it still is a window.
    HWND mainHandle() const {
        if (HWND h = main.load()) return h;
        if (auto* w = shell.mainWindow()) {
            HWND h = w->hwnd();
            if (h && IsWindow(h)) return h;
        }
        return nullptr;
    }

    bool behindBrowser() const { return mainWindowBehindBrowser(shell); }

    // During a move or resize the window is only raised, without touching the foreground.
    // Otherwise the forced way is tried, and if that is refused, raising and showing is the
    // fallback, whose success is judged by asking which window is in front.
    void activationTask(HWND h) const {
        if (inSizeMove.load()) {
            BringWindowToTop(h);
            return;
        }
        if (forcedForeground(h)) {
            BringWindowToTop(h);
            cmdDiag("[noactivate] activate 结果=ok");
            return;
        }
        BringWindowToTop(h);
        ShowWindow(h, SW_SHOW);
        cmdDiag(std::string("[noactivate] activate 结果=") + (GetForegroundWindow() == h ? "ok(兜底)" : "FAIL"));
    }
};

MainWindowActivation::MainWindowActivation(AppShell shell) : state_(std::make_shared<State>(std::move(shell))) {}

bool forcedForeground(HWND hwnd) { return forcedForegroundVia({}, hwnd); }

bool forcedForegroundVia(const ForegroundCalls& given, HWND hwnd) {
    const ForegroundCalls calls = completedCalls(given);
    // The unlocking below is reached only when the plain request is refused.
    if (calls.setForeground(hwnd)) return true;
    // The foreground lock is released and this process given the right to take the foreground:
    // the system's own permission calls, where synthesising a key press would reach whatever
    // program has the focus.
    calls.lockSetForeground(LSFW_UNLOCK);
    // The results of both permission calls are ignored; the second request decides.
    calls.allowSetForeground(GetCurrentProcessId());
    return calls.setForeground(hwnd);
}

bool MainWindowActivation::tryInstall(HWND hwnd) const {
    if (!hwnd) return false;
    const LONG_PTR old = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    // The call returns 0 on failure, so a window whose extended style really is 0 is turned away
    // as well.
    if (old == 0) {
        cmdDiag("[noactivate] GetWindowLongPtrW 返 0，放弃安装");
        return false;
    }
    // Recorded before the style is changed, so activate can find the window even if the change
    // fails.
    state_->main.store(hwnd);
    if (old & WS_EX_NOACTIVATE) return true;
    // The setter returns the previous value, and 0 may also mean an error. Clearing the last error
    // first makes the two cases distinguishable.
    SetLastError(0);
    if (SetWindowLongPtrW(hwnd, GWL_EXSTYLE, old | WS_EX_NOACTIVATE) == 0 && GetLastError() != 0) {
        cmdDiag("[noactivate] SetWindowLongPtrW(EXSTYLE) 失败");
        return false;
    }
    const LONG_PTR now = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    // A difference in other bits is only logged; the NOACTIVATE bit alone decides below. For an
    // old style of 00040100 the expected value is 08040100.
    const bool same = now == (old | WS_EX_NOACTIVATE);
    cmdDiag(fmt::format("[noactivate] EXSTYLE {:08x} -> {:08x}（读回{}）", uint64_t(old) & 0xffffffffu,
                        uint64_t(now) & 0xffffffffu, same ? "一致" : "不一致!"));
    if (!(now & WS_EX_NOACTIVATE)) return false;
    cmdDiag("[noactivate] 常驻 NOACTIVATE 已安装");
    activate();
    return true;
}

// Tries at once; if that fails, for instance because there is no native window yet, it tries again
// at each Shown event until one attempt succeeds. The shared flag turns the later events into
// no-ops.
void MainWindowActivation::install(webshell::Window* window) const {
    if (!window) return;
    if (tryInstall(window->hwnd())) return;
    auto done = std::make_shared<std::atomic<bool>>(false);
    window->on([self = *this, window, done](webshell::WindowEvent e, const std::vector<std::string>&) {
        if (e != webshell::WindowEvent::Shown || done->load()) return;
        if (self.tryInstall(window->hwnd())) done->store(true);
    });
}

bool mainWindowBehindBrowser(const AppShell& shell) {
    auto* w = shell.mainWindow();
    return w && w->behindBrowser();
}

// True does not mean that the window is in front: the task may still be pending, or the browser
// window may have kept the activation. False means only that no handle was found.
bool MainWindowActivation::activate() const {
    HWND h = state_->mainHandle();
    if (!h) {
        cmdDiag("[noactivate] activate: 句柄为 0，放弃");
        return false;
    }
    if (state_->behindBrowser()) return true;  // the browser window has the user's activation
    HWND fg = GetForegroundWindow();
    if (fg != h) {
        cmdDiag("[noactivate] activate: fg=" + hex8(fg) + " self=" + hex8(h) + "（后台任务激活）");
        onTask([state = state_, h] { state->activationTask(h); });
    }
    return true;
}

// The style stays off until the caller runs the returned function. When calls nest, the inner one
// finds the style already gone and returns an empty function, so only the outer one puts it back.
std::function<void()> MainWindowActivation::suspend(const std::string& reason) const {
    HWND h = state_->main.load();
    if (!h || !hasStyle(h)) return [] {};
    SetWindowLongPtrW(h, GWL_EXSTYLE, GetWindowLongPtrW(h, GWL_EXSTYLE) & ~LONG_PTR(WS_EX_NOACTIVATE));
    cmdDiag("[noactivate] " + reason + "临时摘除 NOACTIVATE（读回" + (hasStyle(h) ? "仍带样式!" : "已摘") + "）");
    return [h, reason] {
        if (!hasStyle(h)) SetWindowLongPtrW(h, GWL_EXSTYLE, GetWindowLongPtrW(h, GWL_EXSTYLE) | WS_EX_NOACTIVATE);
        cmdDiag("[noactivate] " + reason + "结束，NOACTIVATE 已装回");
    };
}

void MainWindowActivation::adoptDialogOwner(HWND dialog) const {
    if (!dialog) return;
    HWND main = state_->mainHandle();
    if (!main) {
        cmdDiag("[props] 改属主跳过：主窗句柄为 0");
        return;
    }
    HWND old = reinterpret_cast<HWND>(GetWindowLongPtrW(dialog, GWLP_HWNDPARENT));
    // For a top-level window this slot sets the owner, not a parent. The system keeps an owned
    // window above its owner, so the dialog cannot drop behind the main window.
    SetWindowLongPtrW(dialog, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(main));
    HWND now = reinterpret_cast<HWND>(GetWindowLongPtrW(dialog, GWLP_HWNDPARENT));
    cmdDiag("[props] 属性框属主 " + hex8(old) + " → " + hex8(now) + "（期望 " + hex8(main) + "）");
    // The zeros for position and size are ignored because of the flags; only the stacking order
    // changes, without activation.
    SetWindowPos(dialog, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
}

void MainWindowActivation::restoreSoon(const std::string& reason) const {
    onTask([self = *this, reason] {
        const State& state = *self.state_;
        // The ended program's own window can still take the foreground after its process is gone
        // (a console whose host closes late, or appears only after a program that ended at once):
        // the main window is looked at three times, 200 ms apart, and brought back each time.
        bool activated = false;
        for (int round = 0; round < 3 && !state.behindBrowser(); ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            HWND h = state.main.load();
            if (!h) break;
            // Goes on to the next round instead of leaving, since another window may still take
            // the foreground later.
            if (GetForegroundWindow() == h) continue;
            const bool visible = IsWindowVisible(h), iconic = IsIconic(h), userMin = state.userMinimised.load();
            cmdDiag(fmt::format("[reactivate] {} → 主窗 visible={} iconic={} 用户主动最小化={}，恢复前台", reason,
                                visible ? 1 : 0, iconic ? 1 : 0, userMin ? "true" : "false"));
            if (iconic) {
                if (userMin) {
                    cmdDiag("[reactivate] 主窗是用户主动最小化的 → 不还原、不抢前台");
                    break;
                }
                ShowWindow(h, SW_RESTORE);
            } else if (!visible) {
                ShowWindow(h, SW_SHOW);
            }
            self.activate();
            activated = true;
        }
        // Reached after an early break too, so a repaint is requested even when the window was
        // left alone.
        self.nudgePaint(activated ? "reactivate: " + reason : reason);
    });
}

// Does nothing for pid 0 or a process that cannot be opened. The wait itself needs no right beyond
// SYNCHRONIZE.
void MainWindowActivation::watchProcessExit(DWORD pid) const {
    if (pid == 0) return;
    UniqueHandle proc(OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (!proc) return;
    // The wait's context owns the process handle and a handle to this state until the callback ran,
    // and the wait's registration: the callback and the registering thread each hand it over, and
    // whichever of them comes second unregisters the wait and frees the context.
    struct Watch {
        UniqueHandle proc;
        MainWindowActivation self;
        std::atomic<HANDLE> wait{nullptr};  // the registration; INVALID_HANDLE_VALUE once the callback ran
        static void finish(Watch* w, HANDLE wait) {
            UnregisterWaitEx(wait, nullptr);  // not waiting: the callback may be the one asking
            delete w;
        }
    };
    auto* watch = new Watch{std::move(proc), *this};
    auto callback = [](PVOID param, BOOLEAN) {
        auto* w = static_cast<Watch*>(param);
        w->proc.reset();
        // Returns quickly, because restoreSoon sleeps on a thread of its own and not on this pool
        // thread.
        w->self.restoreSoon("外部进程已退出");
        // If the callback comes first, it gets null here and leaves; the registering thread then
        // finds INVALID_HANDLE_VALUE and cleans up. In the other order the callback gets the real
        // registration and cleans up itself. Either way finish runs once.
        if (HANDLE wait = w->wait.exchange(INVALID_HANDLE_VALUE)) Watch::finish(w, wait);
    };
    HANDLE wait = nullptr;
    if (!RegisterWaitForSingleObject(&wait, watch->proc.get(), callback, watch, INFINITE, WT_EXECUTEONLYONCE)) {
        // Saved before the delete, which may change the last error. Without a registration the
        // callback never runs, so the context is freed here.
        const DWORD err = GetLastError();
        delete watch;
        cmdDiag(fmt::format("[reactivate] RegisterWaitForSingleObject 失败 pid={} err={}", pid, win32Message(err)));
        return;
    }
    if (watch->wait.exchange(wait) == INVALID_HANDLE_VALUE) Watch::finish(watch, wait);
}

// Forces a repaint by a real size change, for example 1280 to 1279 and back to 1280 wide. Hidden,
// minimised and maximised windows are left alone.
void MainWindowActivation::nudgePaint(const std::string& reason) const {
    onTask([state = state_, reason] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        auto* w = state->shell.mainWindow();
        HWND h = w ? w->hwnd() : nullptr;
        if (!h || !IsWindowVisible(h) || IsIconic(h) || IsZoomed(h)) return;
        const int64_t now = nowMs();
        int64_t last = state->lastNudgeMs.load();
        // At most one nudge per 3 seconds: after one at 10000 ms, 12500 is refused and 13000
        // passes. When two tasks read the same old time, the exchange lets only one go on.
        if (now - last < 3000 || !state->lastNudgeMs.compare_exchange_strong(last, now)) return;
        RECT r{};
        if (!GetWindowRect(h, &r)) return;
        const int width = r.right - r.left, height = r.bottom - r.top;
        if (width < 4 || height < 4) return;
        w->setSize(width - 1, height);
        w->setSize(width, height);
        cmdDiag("[paint] 尺寸抖动重绘（" + reason + "）");
    });
}

// Records the handle and writes diagnostics; it never activates anything. The low word of wParam
// holds the activation kind, the high word the minimised state.
void MainWindowActivation::onWndActivate(HWND hwnd, WPARAM wParam) const {
    if (!hasStyle(hwnd)) return;
    state_->main.store(hwnd);
    if (LOWORD(wParam) != WA_INACTIVE) {
        cmdDiag(fmt::format("[noactivate] WM_ACTIVATE 激活 wparam={}", uint64_t(wParam)));
        return;
    }
    HWND fg = GetForegroundWindow();
    if (!fg || fg == hwnd) return;
    DWORD pid = 0;
    GetWindowThreadProcessId(fg, &pid);
    std::string exe;
    if (UniqueHandle p{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)}) {
        wchar_t buf[MAX_PATH * 2];
        // Goes in as the buffer's capacity and comes back as the number of characters written. If
        // the process cannot be queried, exe stays empty in the log line.
        DWORD n = static_cast<DWORD>(std::size(buf));
        if (QueryFullProcessImageNameW(p.get(), 0, buf, &n)) exe = toUtf8(std::wstring_view(buf, n));
    }
    cmdDiag("[noactivate] 失活，外部前台=" + hex8(fg) + " pid=" + std::to_string(pid) + " exe=" + exe +
            " class=" + winClassOf(fg) + " title=" + winTitleOf(fg));
}

void MainWindowActivation::onWindowPosChanged(HWND hwnd, const WINDOWPOS& pos) const {
    if (hwnd != state_->main.load() || !hasStyle(hwnd)) return;
    // Only a change that puts the window on top of the stacking order is of interest; without
    // SWP_NOZORDER cleared, hwndInsertAfter has no meaning.
    if ((pos.flags & SWP_NOZORDER) || pos.hwndInsertAfter != HWND_TOP) return;
    if (state_->inSizeMove.load()) return;
    HWND fg = GetForegroundWindow();
    if (!fg || fg == hwnd || !IsWindowVisible(hwnd)) return;
    const int64_t now = nowMs();
    int64_t last = state_->lastTaskbarReactivateMs.load();
    // Besides limiting repeats, this breaks a loop: the activation raises the window, which can
    // bring the same message here again. Within 1500 ms that one is ignored.
    if (now - last < 1500 || !state_->lastTaskbarReactivateMs.compare_exchange_strong(last, now)) return;
    cmdDiag("[reactivate] 被置顶但非前台 → 补激活（任务栏点击兜底）fg=" + hex8(fg));
    activate();
}

// Expects onSizeMove(false) to have been called before; otherwise the task started by activate
// would only raise the window.
void MainWindowActivation::afterSizeMove(HWND hwnd) const {
    if (!hasStyle(hwnd)) return;
    if (GetForegroundWindow() == hwnd) {
        cmdDiag("[noactivate] EXITSIZEMOVE fg==self → SetActiveWindow 补激活通知流");
        SetActiveWindow(hwnd);
    }
    activate();
}

void MainWindowActivation::onSizeMove(bool entering) const { state_->inSizeMove.store(entering); }
void MainWindowActivation::onSysCommand(WPARAM command) const {
    // The system uses the low four bits of the command itself, so 0xF022 must be masked to 0xF020
    // before the comparison with SC_MINIMIZE.
    if ((command & 0xFFF0) == SC_MINIMIZE) state_->userMinimised.store(true);
}
void MainWindowActivation::onSize(WPARAM kind) const {
    if (kind != SIZE_MINIMIZED) state_->userMinimised.store(false);
}

// Gives only the recorded handle, without the fallback to the shell's window that activate uses.
HWND MainWindowActivation::mainHandle() const { return state_->main.load(); }
bool MainWindowActivation::inSizeMove() const { return state_->inSizeMove.load(); }
bool MainWindowActivation::userMinimised() const { return state_->userMinimised.load(); }

// The buffer size includes the terminator, so at most 128 characters come back; a null or vanished
// window gives an empty string.
std::string winClassOf(HWND hwnd) {
    wchar_t buf[129];
    int n = hwnd ? GetClassNameW(hwnd, buf, 129) : 0;
    return n > 0 ? toUtf8(std::wstring_view(buf, n)) : std::string();
}
// Titles longer than 256 characters are cut. A window without a title and a failed call both give
// an empty string.
std::string winTitleOf(HWND hwnd) {
    wchar_t buf[257];
    int n = hwnd ? GetWindowTextW(hwnd, buf, 257) : 0;
    return n > 0 ? toUtf8(std::wstring_view(buf, n)) : std::string();
}

}  // namespace tarvok
