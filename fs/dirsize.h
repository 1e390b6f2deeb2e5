// Folder sizes: the total size of the files below each of a list of folders, measured by one
// background scan at a time. A new scan cancels the one before it; the scan reports through
// "dirSizeProgress", "dirSizeItem" and "dirSizeDone", each carrying the scan's number as opId.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/event_emitter.h"
#include "fs/fileop_hooks.h"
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

// The program's one scan at a time, made by its root: its events go out through `events`, and
// each scan is watched by `hangWatch` (when given) from its start to its end.
class DirSizeScans {
public:
    explicit DirSizeScans(std::shared_ptr<EventEmitter> events, std::shared_ptr<HangWatch> hangWatch = {});
    DirSizeScans(const DirSizeScans&) = delete;
    DirSizeScans& operator=(const DirSizeScans&) = delete;

    // StartDirSizeScan: starts measuring `paths` (normalised first; refused ones are dropped) on a
    // task of its own and returns at once. A running scan is cancelled; it ends with its own
    // "dirSizeDone".
    void start(const std::vector<std::string>& paths);
    // CancelDirSizeScan: cancels the running scan, if any: it ends with "dirSizeDone" and
    // canceled true.
    void cancel();
    // IsDirSizeScanning.
    bool scanning() const;

private:
    // The scan record; the tasks of the scans share it with the owner. The token itself is read
    // without the lock.
    struct Record {
        std::shared_ptr<EventEmitter> events;
        std::shared_ptr<HangWatch> hangWatch;
        mutable std::mutex mu;
        CancelToken token;  // of the running scan; absent when none runs
        bool scanning = false;
        int64_t seq = 0;  // number of the scan started last
    };
    static void run(const std::shared_ptr<Record>& record, const std::vector<std::string>& paths, int64_t id,
                    const CancelToken& token);

    const std::shared_ptr<Record> record_;
};

}  // namespace tarvok
