// The drag take-over: a drop of our dragged items on the desktop organiser's own desktop window
// is cancelled and the items are put into the user's Desktop folder by us, through the ordinary
// copy and move jobs (with their conflict questions, progress and end report), so nothing on the
// desktop is overwritten unasked and a failure reaches the user like any other file operation.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "transfer/drag_items.h"

namespace tarvok {

inline constexpr int kDeskWalkWindows = 6;

struct DesktopHit {
    HWND window = nullptr;  // the window under the point
    std::string chain;      // class names from that window outward, joined with " < "
    bool hit = false;
};
DesktopHit marbletonDesktopAt(int x, int y);
// Whether the cursor is over the organiser's desktop now; writes one command-log line.
bool hitMarbletonDesktop();

// The current user's Desktop folder (the known folder, else "Desktop" in the home folder).
Result<std::string> desktopDirPath();

// What one take-over did.
struct TakeoverCounts {
    int done = 0;
    int skipped = 0;
    int failed = 0;
};
// Copies (or moves: files are moved, folders copied) the items into `desktop` and waits for the
// jobs; runs on the calling task.
TakeoverCounts takeoverInto(const std::vector<DragItem>& items, bool move, const std::string& desktop);
// The same into the Desktop folder; a Desktop folder that cannot be found fails as an operation.
TakeoverCounts applyTakeoverCopy(const std::vector<DragItem>& items, bool move);

}  // namespace tarvok
