// Dragging items out of the window: `StartFileDrag` turns the page's call into an OLE drag on the
// user-interface thread and returns when the drag is over. Local items travel as a file drop list,
// device items as virtual files. The drop source keeps the main window from jumping to the front
// and hands a drop on the desktop organiser's desktop to the take-over.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <ole2.h>

#include <chrono>
#include <memory>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarvok {

// What the drag needs of the program above it comes through the transfer layer's links
// (transfer/transfer_links.h).

inline constexpr DWORD kDragEffects = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
inline constexpr std::chrono::milliseconds kDropOnlyReleaseDelay{30000};
inline constexpr int64_t kDragRecentMs = 3000;

class Devices;

// Page method: returns when the drag has ended; a cancelled or refused drop is a success. Device
// items are read through `devices`.
Status StartFileDrag(const std::shared_ptr<Devices>& devices, const std::vector<std::string>& paths);

// True while a drag runs and for 3 seconds after it ended.
bool dragRecentlyActive();
bool dragRecentlyActiveAt(int64_t nowUnixMs);

// The process's one drop source (never freed).
IDropSource* getDropSource();

// A view of the drag state for the log and for tests.
struct DragOutSnapshot {
    bool active = false;
    int64_t endMs = 0;
    int64_t releaseMs = 0;
    bool takeoverEnabled = false;
    bool takeoverTaken = false;
    bool takeoverMove = false;
    bool zOrderRestored = false;
    DWORD lastFeedback = 0;
};
DragOutSnapshot dragOutSnapshot();
// Sets what a drag of local items sets at its start (the take-over switch, the foreground window).
void resetDragOutForDrag(bool takeoverEnabled, HWND startForeground);

}  // namespace tarvok
