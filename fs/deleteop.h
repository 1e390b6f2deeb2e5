// Deleting items to the Recycle Bin (DeleteItems) and permanently
// (PurgeItems) as registered file operations: wait for other operations to
// end, plan the items with their sizes, delete one top-level item at a time
// with the in-use retry, report through "fileOpDone". An item whose volume has
// no Recycle Bin for it is deleted permanently only after the user agreed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "fs/fileop_state.h"
#include "gen/fs_events.h"

namespace tarvok {

struct DelItem {
    std::string path;
    std::string name;
    int64_t size = 0;
    bool isDir = false;
};

struct DeletePlan {
    std::vector<DelItem> items;
    int64_t totalBytes = 0;
    int64_t failed = 0;
    std::string firstFailure;
    bool canceled = false;
};
// A drive root is refused: it counts as failed, with the reason.
DeletePlan scanDeletePlan(const CancelToken& token, const std::vector<std::string>& paths);

// The question asked before an item is deleted for good because its volume has no Recycle Bin
// for it; answered "continue" or "cancel" through AnswerFileOpElevate.
inline constexpr const char* kRecycleUnavailableEvent = gen::events::fileOpRecycleUnavailable;

// The page's methods: register the operation and return its id at once; the work runs on a task
// of its own.
Result<int64_t> DeleteItems(const std::vector<std::string>& paths);
Result<int64_t> PurgeItems(const std::vector<std::string>& paths);
// The same jobs on the calling task, for callers that already run on their own (the second for an
// operation the caller registered).
void runDeleteJob(const std::string& op, const std::vector<std::string>& paths);
void runDeleteJob(const FileOpHandle& h, const std::string& op, const std::vector<std::string>& paths);

}  // namespace tarvok
