// Folder sizes: the total size of the files below each of a list of folders, measured by one
// background scan at a time. A new scan cancels the one before it; the scan reports through
// "dirSizeProgress", "dirSizeItem" and "dirSizeDone", each carrying the scan's number as opId.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "fs/fileop_state.h"

namespace tarvok {

// Progress of one folder's measurement comes at most this often; a whole scan sends at most one
// "dirSizeProgress" in such an interval, besides the first.
inline constexpr std::chrono::milliseconds kDirSizeProgressInterval{150};

struct DirSize {
    int64_t bytes = 0;
    int64_t files = 0;
    Status status;  // errOpCanceled, or the error of the folder itself (its items' errors never)
};

using DirSizeProgress = std::function<void(int64_t bytes, int64_t files)>;
using DirSizeClock = std::function<std::chrono::steady_clock::time_point()>;

// Measures a normalised folder: every item below it that is not a folder counts its size (a link
// its own; links are never followed). Unreadable sub-folders are passed over. `progress`, when
// given, is called after a counted file once kDirSizeProgressInterval has passed since its last
// call (the first file always), and once more with the final counts when not cancelled. `token`
// is checked before each item. `clock` is the steady clock when empty.
DirSize scanDirSize(const std::string& path, const CancelToken& token, const DirSizeProgress& progress = {},
                    const DirSizeClock& clock = {});

// Starts measuring `paths` (normalised first; refused ones are dropped) on a task of its own and
// returns at once. A running scan is cancelled; it ends with its own "dirSizeDone".
void StartDirSizeScan(const std::vector<std::string>& paths);
// Cancels the running scan, if any: it ends with "dirSizeDone" and canceled true.
void CancelDirSizeScan();
bool IsDirSizeScanning();

}  // namespace tarvok
