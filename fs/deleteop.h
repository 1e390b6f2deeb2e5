// Deleting items to the Recycle Bin (DeleteItems) and permanently
// (PurgeItems) as registered file operations (fs/file_jobs.h): wait for other
// operations to end, plan the items with their sizes, delete one top-level item
// at a time with the in-use retry, report through "fileOpDone". An item whose
// volume has no Recycle Bin for it is deleted permanently only after the user
// agreed. Here: the plan and the question.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "fs/fileop_state.h"
#include "fs/paths.h"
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
// The items in the order of `paths` (as the request classified them). A drive root is refused: it
// counts as failed, with the reason.
DeletePlan scanDeletePlan(const CancelToken& token, const std::vector<Location>& paths);

// The question asked before an item is deleted for good because its volume has no Recycle Bin
// for it; answered "continue" or "cancel" through AnswerFileOpElevate.
inline constexpr const char* kRecycleUnavailableEvent = gen::events::fileOpRecycleUnavailable;

}  // namespace tarvok
