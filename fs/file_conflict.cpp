// Name-conflict questions of the pending questions (fs/pendingask.h): the per-operation answer
// slots, the answer a user asked to reuse for the rest of an operation, the question for a local
// plan item, and the page's answer method.
#include <winsock2.h>
#include <windows.h>

#include "base/paths.h"
#include "fs/entry.h"
#include "fs/free_names.h"
#include "fs/paths.h"
#include "fs/pendingask.h"
#include "gen/fs_events.h"

namespace tarvok {

namespace {

// What a question shows of one side; the default values also stand for an unreadable item.
struct ItemFacts {
    bool isDir = false;
    int64_t size = 0;
    int64_t mtime = 0;
};

// Examined without following links; zeros when the item can't be read.
ItemFacts examine(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA d{};
    if (!GetFileAttributesExW(longPathW(path).c_str(), GetFileExInfoStandard, &d)) return {};
    ItemFacts f;
    f.isDir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The two halves form one 64-bit size: high 1 and low 5 give 4294967301. Folders count as 0.
    f.size = f.isDir ? 0 : static_cast<int64_t>((uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
    f.mtime = unixSecondsFromFileTime((uint64_t(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime);
    return f;
}

}  // namespace

// The map is keyed by operation id, so an operation has at most one waiting conflict question.
AnswerSlotPtr PendingAsks::registerConflictSlot(int64_t opId) { return replaceSlot(conflictMu_, conflictWaits_, opId); }

// A question that returned without its slot being taken (no window to ask in) leaves no slot behind.
void PendingAsks::dropConflictSlot(int64_t opId, const AnswerSlotPtr& slot) {
    std::lock_guard lock(conflictMu_);
    auto it = conflictWaits_.find(opId);
    // The slot is compared as well as the id: a newer question of the same operation may hold the
    // entry by now, and erasing that one would leave it unanswerable.
    if (it != conflictWaits_.end() && it->second == slot) conflictWaits_.erase(it);
}

std::string PendingAsks::rememberedConflict(int64_t opId) const {
    std::lock_guard lock(conflictMu_);
    auto it = rememberedAnswers_.find(opId);
    return it == rememberedAnswers_.end() ? std::string() : it->second;
}

// Runs on the operation's own task, which stands still in askAndWait until another thread takes
// the slot out of the map and puts an answer into it.
std::string PendingAsks::askConflict(const ConflictQuestion& q) {
    if (auto remembered = rememberedConflict(q.opId); !remembered.empty()) return remembered;
    // A comparison is offered only when the operation has one item and that item is not a folder.
    nlohmann::json payload = {{"opId", q.opId},
                              {"index", q.index},
                              {"name", q.name},
                              {"isDir", q.isDir},
                              {"srcPath", q.srcPath},
                              {"dstDir", q.dstDir},
                              {"total", q.total},
                              {"canCompare", q.singleItem && !q.isDir},
                              {"srcSize", q.srcSize},
                              {"srcMtime", q.srcMtime},
                              {"dstSize", q.dstSize},
                              {"dstMtime", q.dstMtime}};
    if (!q.suggestedName.empty()) payload["suggestedName"] = q.suggestedName;
    // Registered before the page hears of the question, so that even an immediate answer finds its
    // slot.
    auto slot = registerConflictSlot(q.opId);
    std::string answer = askAndWait(gen::events::fileOpConflict, "conflict", q.opId, payload, slot);
    dropConflictSlot(q.opId, slot);
    // Callers see cancel as empty text, the same value that means "nothing remembered" in
    // rememberedConflict.
    return answer == "cancel" ? std::string() : answer;
}

std::string PendingAsks::askLocalConflict(int64_t opId, int64_t index, int64_t total, const std::string& srcPath,
                                          const std::string& dstDir, bool singleItem) {
    ConflictQuestion q;
    q.opId = opId;
    q.index = index;
    q.total = total;
    q.name = baseName(srcPath);
    q.srcPath = srcPath;
    q.dstDir = dstDir;
    q.singleItem = singleItem;
    // Both items are read at the time of asking; one that has vanished meanwhile shows size and
    // time 0 instead of stopping the question.
    ItemFacts src = examine(srcPath);
    ItemFacts dst = examine(joinPath(dstDir, q.name));
    q.isDir = src.isDir;
    q.srcSize = src.size;
    q.srcMtime = src.mtime;
    q.dstSize = dst.size;
    q.dstMtime = dst.mtime;
    if (!src.isDir) {
        auto free = uniqueTargetName(dstDir, q.name);
        if (free) q.suggestedName = *free;  // none when every numbered name is taken
    }
    return askConflict(q);
}

// "cancel" is refused here like any unknown action; it reaches a slot through the two cancel
// methods below.
Status PendingAsks::answerConflict(int64_t opId, const std::string& action, bool remember) {
    if (action != "replace" && action != "skip" && action != "rename") return fail("未知的冲突处理动作");
    AnswerSlotPtr slot;
    {
        std::lock_guard lock(conflictMu_);
        // Stored before the slot is looked up, so the choice stays even when the call then fails
        // because nothing is waiting.
        if (remember) rememberedAnswers_[opId] = action;
        auto it = conflictWaits_.find(opId);
        if (it != conflictWaits_.end()) {
            // Taking the slot out under the lock lets one caller settle it: a second answer, or a
            // cancel that comes later, finds no entry.
            slot = std::move(it->second);
            conflictWaits_.erase(it);
        }
    }
    if (!slot) return fail("没有待处理的冲突（可能已过期或操作已结束）");
    // Put after the lock is released, since the woken asker locks conflictMu_ itself in
    // dropConflictSlot.
    slot->put(action);
    return {};
}

void PendingAsks::cancelConflict(int64_t opId) {
    AnswerSlotPtr slot;
    {
        std::lock_guard lock(conflictMu_);
        // Forgotten under the same lock that takes the slot; otherwise the map would keep an entry
        // for every finished operation that had one.
        rememberedAnswers_.erase(opId);
        auto it = conflictWaits_.find(opId);
        if (it != conflictWaits_.end()) {
            slot = std::move(it->second);
            conflictWaits_.erase(it);
        }
    }
    if (slot) slot->put("cancel");
}

void PendingAsks::cancelAllConflicts() {
    std::map<int64_t, AnswerSlotPtr> taken;
    {
        std::lock_guard lock(conflictMu_);
        // The swap empties the shared map in one step, so the slots are answered without holding
        // the lock and questions registered afterwards are not cancelled.
        taken.swap(conflictWaits_);
    }
    for (auto& [id, slot] : taken) slot->put("cancel");
}

}  // namespace tarvok
