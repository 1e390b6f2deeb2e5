// Pasting: the page's CopyItems and MoveItems (fs/file_jobs.h) choose the executor
// (the owner of the paths from the location owner table, or the local job) and
// return at once; the local job plans every item (target names, conflicts, sizes),
// then copies or moves them one by one with byte progress, asking about name
// conflicts, and ends with one "fileOpDone". CopyItem and MoveItem do one item
// synchronously. Here: the plan and what a local job did.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "fs/fileop_state.h"
#include "fs/paths.h"

namespace tarvok {

struct PlanItem {
    std::string src;         // resolved source path
    std::string targetName;  // the name the item gets in the destination
    bool conflict = false;   // something of targetName existed in the destination, or an earlier
                             // item of the same plan takes that name
    int64_t size = 0;
};

struct CopyPlan {
    std::vector<PlanItem> items;
    int64_t totalBytes = 0;
    int64_t failed = 0;   // sources that could not be resolved
    std::string message;  // the first of those failures
    bool canceled = false;
};

// Plans the items in the order of `paths` (as the request classified them). With `selfCopy`, an
// item whose folder is the destination gets the self-copy name.
CopyPlan scanCopyPlan(const std::vector<Location>& paths, const std::string& dstDir, bool selfCopy,
                      const CancelToken& token);

struct MovedItem {
    std::string movedTo;    // where the item is now
    std::string movedFrom;  // where it came from
};

// What a local job did: its summary (as sent in "fileOpDone") and, for undo, the items it created
// (copies that replaced nothing) or moved, and the folders involved.
struct LocalJobResult {
    int64_t opId = 0;
    FileOpOutcome outcome;
    std::vector<std::string> created;
    std::vector<MovedItem> moved;
    std::vector<std::string> folders;
};

}  // namespace tarvok
