// Name-conflict questions: the per-operation answer slots, the answer a user
// asked to reuse for the rest of an operation, the question for a local plan
// item, and the page's answer method.
#pragma once
#include <cstdint>
#include <string>

#include "base/error.h"

namespace tarvok {

// What a conflict question tells the page about the two items.
struct ConflictQuestion {
    int64_t opId = 0;
    int64_t index = 0;  // 1-based index of the item in the operation
    int64_t total = 0;  // top-level items of the operation
    std::string name;
    bool isDir = false;
    std::string srcPath;
    std::string dstDir;
    bool singleItem = false;  // the operation has one item: the page may offer a comparison
    int64_t srcSize = 0;
    int64_t srcMtime = 0;  // Unix seconds
    int64_t dstSize = 0;
    int64_t dstMtime = 0;
    std::string suggestedName;  // the free name "rename" would use; empty for none
};

// "replace", "skip" or "rename", or empty text for cancel. Returns the operation's remembered
// answer without asking when there is one; otherwise blocks until answered or withdrawn.
std::string askConflictGeneric(const ConflictQuestion& question);

// The question for a local item `srcPath` whose name exists in `dstDir`: the details of both items
// are read here (without following links); files get a suggested free name, folders none.
std::string askConflict(int64_t opId, int64_t index, int64_t total, const std::string& srcPath,
                        const std::string& dstDir, bool singleItem);

// The remembered answer of an operation, or empty text.
std::string rememberedConflict(int64_t opId);

// Page method. remember=true makes the action the operation's answer for every later conflict,
// also when no question is waiting.
Status AnswerFileConflict(int64_t opId, const std::string& action, bool remember);

// The operation ended: its waiting question gets cancel and its remembered answer is forgotten.
void cancelConflictWaits(int64_t opId);
// Every waiting conflict question gets cancel; remembered answers stay.
void cancelAllConflictWaits();

}  // namespace tarvok
