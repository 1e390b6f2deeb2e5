// Renaming several items at once: the whole batch is checked first, then every
// item is renamed in two phases through temporary names in its own folder (so
// swaps and cycles such as a→b, b→c, c→a work), everything is put back when one
// step fails, and one undo entry is recorded.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/error.h"
#include "fs/location_owner.h"
#include "fs/step_observer.h"
#include "fs/undo.h"

namespace tarvok {

struct RenamePair {
    std::string path;
    std::string newName;
};
void from_json(const nlohmann::ordered_json& j, RenamePair& p);
void from_json(const nlohmann::json& j, RenamePair& p);

struct BatchRenameResult {
    int done = 0;
    std::vector<std::string> paths;  // per pair: the path after the call, "" when not renamed
    std::vector<std::string> failed;
};
void to_json(nlohmann::ordered_json& j, const BatchRenameResult& r);

struct RenamePlan {
    size_t index = 0;  // 0-based position in the batch
    std::string oldPath;
    std::string target;
    std::string newName;
    bool isVirtual = false;
    bool noop = false;
    std::string tmp;
};

Result<std::vector<RenamePlan>> planBatchRename(const std::vector<RenamePair>& pairs);
// Renames every plan that is not a no-op; on failure every item is back at its old path, or the
// error lists those that could not be put back.
Status applyRenameTwoPhase(std::vector<RenamePlan>& plans, const StepObserver& observe = {});

// Items of other owners (device, WebDAV, plug-in locations) are renamed one by one by their owners
// in `owners`; a local batch is recorded in `undo` as one entry.
Result<BatchRenameResult> BatchRenameItems(const LocationOwners& owners, UndoHistory& undo,
                                           const std::vector<RenamePair>& pairs);

}  // namespace tarvok
