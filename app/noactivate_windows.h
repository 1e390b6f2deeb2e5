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

#include "app/app_shell.h"
#include <string>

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

// Installs the style on the main window now; when that fails, again on each shown event until it
// works. The activation reads the main window from `shell` from then on.
void setupNoActivate(const AppShell& shell, webshell::Window* window);
bool tryInstallNoActivate(HWND hwnd);

// The page method, and the activation itself: true when a main window was found (the activation
// runs on a background task unless the window already is the foreground window).
bool ActivateMainWindow();
bool activateMainWindow();

// Lifts the style from the main window for a dialog's time; the returned function puts it back.
std::function<void()> suspendNoActivateReason(const std::string& reason);
// Makes the main window the owner of a shell dialog and raises the dialog without activating it.
void adoptPropsDialogOwner(HWND dialog);
// After 200 ms, gives activation back to the main window unless it already has it or the user
// minimised it; then the paint nudge.
void restoreMainWindowSoon(const std::string& reason);
// Calls restoreMainWindowSoon("外部进程已退出") once process `pid` has exited.
void watchExternalProcExit(DWORD pid);
// After 150 ms, changes the main window's width by one pixel and back (at most once per 3 s).
void nudgeMainWindowPaint(const std::string& reason);

// Hooks of the subclass procedure.
void noactivateOnWndActivate(HWND hwnd, WPARAM wParam);
void noactivateOnWindowPosChanged(HWND hwnd, const WINDOWPOS& pos);
void noactivateAfterSizeMove(HWND hwnd);
void noactivateOnSizeMove(bool entering);          // WM_ENTERSIZEMOVE / WM_EXITSIZEMOVE
void noactivateOnSysCommand(WPARAM command);       // SC_MINIMIZE sets the user-minimised mark
void noactivateOnSize(WPARAM kind);                // any WM_SIZE but a minimise clears it

// True when the main window's page shows in a browser window of its own: its native window is
// then kept hidden, and nothing here shows it or gives it the foreground.
bool mainWindowBehindBrowser(const AppShell& shell);

// The handle recorded as the main window (0 until the style was installed or seen).
HWND noactivateMainHandle();
// A window's class name (at most 128 UTF-16 units) and title (at most 256); empty when none.
std::string winClassOf(HWND hwnd);
std::string winTitleOf(HWND hwnd);

}  // namespace tarvok
