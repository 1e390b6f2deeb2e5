// The drag take-over: a drop of our dragged items on the desktop organiser's own desktop window
// is cancelled and the items are put into the user's Desktop folder by us, quietly: no operation,
// progress or question reaches the page, every failure goes to the command log, and a failed item
// is simply not on the desktop. A moved file is renamed onto the desktop; where that is not
// possible (another volume) it is copied and its source stays, and folders are always copied.
// Nothing on the desktop is replaced: an item whose name is taken there gets the next free name.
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
// Copies (or moves: files are renamed where they can be, else copied) the items into `desktop`
// one by one on the calling task and logs the outcome.
TakeoverCounts takeoverInto(const std::vector<DragItem>& items, bool move, const std::string& desktop);
// The same into the Desktop folder; a Desktop folder that cannot be found is only logged.
TakeoverCounts applyTakeoverCopy(const std::vector<DragItem>& items, bool move);

}  // namespace tarvok
