// The program's own window procedure for its frameless windows, in front of the window shell's:
// resizing by the edges draws a translucent outline and sizes the window once, when the mouse is
// released; a narrow band inside the right edge is left to the page's scroll bar; the messages
// that the activation control needs are handled; and a window's own reaction to a wake of the
// computer from sleep (the main window registers the global hotkeys again) runs.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "app/noactivate_windows.h"
#include "webshell/window.h"

namespace tarvok {

// What one window's procedure does beside the outline, kept with the window: it answers edge
// hit-tests itself (for pages that draw no edges); `onWake` (may be empty) runs on a background
// thread of its own after each wake of the computer from sleep; `activation` (the main window's)
// is told of the messages that its activation control follows (activation, z-order, size-move
// loop, minimising).
struct OutlineWindowParts {
    bool borderHit = false;
    std::function<void()> onWake;
    std::optional<MainWindowActivation> activation;
};

// Installs the procedure now, or on each show until the window has a native handle.
void setupOutlineResize(webshell::Window* window, OutlineWindowParts parts = {});
bool tryInstallOutlineResize(webshell::Window* window, OutlineWindowParts parts = {});
// The same, and the procedure answers edge hit-tests itself.
void setupOutlineResizeAssist(webshell::Window* window);
bool tryInstallOutlineResizeAssist(webshell::Window* window);
// Installs on a bare handle (the ones above use it); installing again on a window adds the parts
// given (a hit-test, a wake reaction, an activation) to the ones it has. The procedure keeps its
// record of the window in the window's GWLP_USERDATA (the window shell leaves it free for this),
// so it is installed only on windows whose slot is otherwise unused.
bool installOutlineProc(HWND hwnd, OutlineWindowParts parts = {});

intptr_t __stdcall outlineWndProc(HWND hwnd, unsigned msg, uintptr_t wParam, intptr_t lParam);

// The pieces, for tests.
struct GutterGeometry {
    int left = 0, top = 0, right = 0, bottom = 0;  // window rectangle
    int clientWidth = 0, clientHeight = 0;
    int dpi = 96;  // 0 counts as 96
};
bool rightGutterHitAt(const GutterGeometry& g, int x, int y);
bool rightGutterHit(HWND hwnd, intptr_t lParam);
int outlineBorderHit(HWND hwnd, intptr_t lParam);  // 0 when no edge
bool outlineMaximized(HWND hwnd);
struct OutlineView {
    bool active = false;
    bool visible = false;     // the outline window is shown
    int left = 0, top = 0, right = 0, bottom = 0;  // where the outline window is
};
OutlineView outlineView(HWND hwnd);  // the window's own outline (nothing when it has no procedure)

}  // namespace tarvok
