// Activation control of the main window. The main window carries the extended
// style WS_EX_NOACTIVATE for its whole life, so the system never activates it
// by itself; the program activates it explicitly instead (a mouse release on
// the page, the end of a move or size, a taskbar click, a shell dialog or a
// started program going away). Shell dialogs that must take the focus get the
// style lifted for their time, are owned by the main window, and activation is
// handed back shortly after they close, followed by a one-pixel size change
// that makes the page repaint. Bringing a window to the front uses the
// system's foreground permission calls, never synthesised input.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "app/app_shell.h"

namespace tarvok::webshell {
class Window;
}

namespace tarvok {

// The foreground calls that the activation makes (an empty member is the real call).
struct ForegroundCalls {
    std::function<bool(HWND)> setForeground;       // SetForegroundWindow
    std::function<bool(UINT)> lockSetForeground;   // LockSetForegroundWindow
    std::function<bool(DWORD)> allowSetForeground;  // AllowSetForegroundWindow
};

// SetForegroundWindow; when the system refuses it, the foreground lock is released
// (LockSetForegroundWindow(LSFW_UNLOCK)), this process is allowed to set the foreground
// (AllowSetForegroundWindow) and SetForegroundWindow is tried once more. The last result.
// `Via` makes the given calls.
bool forcedForeground(HWND hwnd);
bool forcedForegroundVia(const ForegroundCalls& calls, HWND hwnd);

// The activation control of the user-facing instance's main window. The composition root makes
// one and hands it to the main window's procedure (which reports the messages below), the shell's
// Properties and started-program links, the plug-in windows' close and the page method. A copy is
// a handle to the same state (background tasks keep one).
class MainWindowActivation {
public:
    explicit MainWindowActivation(AppShell shell);

    // Installs the style on the main window now; when that fails, again on each shown event until
    // it works.
    void install(webshell::Window* window) const;
    bool tryInstall(HWND hwnd) const;

    // True when a main window was found (the activation runs on a background task unless the
    // window already is the foreground window).
    bool activate() const;

    // Lifts the style from the main window for a dialog's time; the returned function puts it back.
    std::function<void()> suspend(const std::string& reason) const;
    // Makes the main window the owner of a shell dialog and raises the dialog without activating it.
    void adoptDialogOwner(HWND dialog) const;
    // After 200 ms, gives activation back to the main window unless it already has it or the user
    // minimised it; then the paint nudge.
    void restoreSoon(const std::string& reason) const;
    // Calls restoreSoon("外部进程已退出") once process `pid` has exited.
    void watchProcessExit(DWORD pid) const;
    // After 150 ms, changes the main window's width by one pixel and back (at most once per 3 s).
    void nudgePaint(const std::string& reason) const;

    // The handle recorded as the main window (0 until the style was installed or seen).
    HWND mainHandle() const;
    bool inSizeMove() const;     // between WM_ENTERSIZEMOVE and WM_EXITSIZEMOVE
    bool userMinimised() const;  // the user or the shell minimised it; any other WM_SIZE clears it

    // What the main window's procedure reports.
    void onWndActivate(HWND hwnd, WPARAM wParam) const;
    void onWindowPosChanged(HWND hwnd, const WINDOWPOS& pos) const;
    void afterSizeMove(HWND hwnd) const;
    void onSizeMove(bool entering) const;     // WM_ENTERSIZEMOVE / WM_EXITSIZEMOVE
    void onSysCommand(WPARAM command) const;  // SC_MINIMIZE sets the user-minimised mark
    void onSize(WPARAM kind) const;           // any WM_SIZE but a minimise clears it

private:
    struct State;
    std::shared_ptr<State> state_;
};

// True when the main window's page shows in a browser window of its own: its native window is
// then kept hidden, and nothing here shows it or gives it the foreground.
bool mainWindowBehindBrowser(const AppShell& shell);

// A window's class name (at most 128 UTF-16 units) and title (at most 256); empty when none.
std::string winClassOf(HWND hwnd);
std::string winTitleOf(HWND hwnd);

}  // namespace tarvok
