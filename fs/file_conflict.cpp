#include "fs/file_conflict.h"

#include <winsock2.h>
#include <windows.h>

#include <map>
#include <mutex>

#include "base/paths.h"
#include "fs/entry.h"
#include "fs/free_names.h"
#include "fs/paths.h"
#include "fs/pendingask.h"
#include "gen/fs_events.h"

namespace tarvok {

namespace {

std::mutex conflictMu;  // the conflict lock: guards both maps
std::map<int64_t, AnswerSlotPtr> conflictWaits;
std::map<int64_t, std::string> rememberedAnswers;

AnswerSlotPtr registerConflictSlot(int64_t opId) {
    auto slot = std::make_shared<AnswerSlot>();
    AnswerSlotPtr replaced;
    {
        std::lock_guard lock(conflictMu);
        replaced = std::exchange(conflictWaits[opId], slot);
    }
    if (replaced) replaced->put("cancel");
    return slot;
}

// A question that returned without its slot being taken (no window to ask in) leaves no slot behind.
void dropConflictSlot(int64_t opId, const AnswerSlotPtr& slot) {
    std::lock_guard lock(conflictMu);
    auto it = conflictWaits.find(opId);
    if (it != conflictWaits.end() && it->second == slot) conflictWaits.erase(it);
}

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
    f.size = f.isDir ? 0 : static_cast<int64_t>((uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow);
    f.mtime = unixSecondsFromFileTime((uint64_t(d.ftLastWriteTime.dwHighDateTime) << 32) | d.ftLastWriteTime.dwLowDateTime);
    return f;
}

}  // namespace

std::string rememberedConflict(int64_t opId) {
    std::lock_guard lock(conflictMu);
    auto it = rememberedAnswers.find(opId);
    return it == rememberedAnswers.end() ? std::string() : it->second;
}

std::string askConflictGeneric(const ConflictQuestion& q) {
    if (auto remembered = rememberedConflict(q.opId); !remembered.empty()) return remembered;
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
    auto slot = registerConflictSlot(q.opId);
    std::string answer = emitAskAndWait(gen::events::fileOpConflict, "conflict", q.opId, payload, slot);
    dropConflictSlot(q.opId, slot);
    return answer == "cancel" ? std::string() : answer;
}

std::string askConflict(int64_t opId, int64_t index, int64_t total, const std::string& srcPath,
                        const std::string& dstDir, bool singleItem) {
    ConflictQuestion q;
    q.opId = opId;
    q.index = index;
    q.total = total;
    q.name = baseName(srcPath);
    q.srcPath = srcPath;
    q.dstDir = dstDir;
    q.singleItem = singleItem;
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
    return askConflictGeneric(q);
}

Status AnswerFileConflict(int64_t opId, const std::string& action, bool remember) {
    if (action != "replace" && action != "skip" && action != "rename") return fail("未知的冲突处理动作");
    AnswerSlotPtr slot;
    {
        std::lock_guard lock(conflictMu);
        if (remember) rememberedAnswers[opId] = action;
        auto it = conflictWaits.find(opId);
        if (it != conflictWaits.end()) {
            slot = std::move(it->second);
            conflictWaits.erase(it);
        }
    }
    if (!slot) return fail("没有待处理的冲突（可能已过期或操作已结束）");
    slot->put(action);
    return {};
}

void cancelConflictWaits(int64_t opId) {
    AnswerSlotPtr slot;
    {
        std::lock_guard lock(conflictMu);
        rememberedAnswers.erase(opId);
        auto it = conflictWaits.find(opId);
        if (it != conflictWaits.end()) {
            slot = std::move(it->second);
            conflictWaits.erase(it);
        }
    }
    if (slot) slot->put("cancel");
}

void cancelAllConflictWaits() {
    std::map<int64_t, AnswerSlotPtr> taken;
    {
        std::lock_guard lock(conflictMu);
        taken.swap(conflictWaits);
    }
    for (auto& [id, slot] : taken) slot->put("cancel");
}

}  // namespace tarvok
