/*
 * Renames a list of items as one batch, checking the whole list before anything on disk moves.
 * planBatchRename turns the pairs into plans and refuses clashing names. When every plan is local,
 * applyRenameTwoPhase moves the items to temporary names and then to their targets, so swaps and
 * chains work; a failure sends the moved items back, and success leaves one undo record. A single
 * virtual path switches the batch to item-by-item renames, where failures are collected and
 * earlier renames stay.
 */
#include "fs/batchrename.h"

#include <winsock2.h>
#include <windows.h>

#include <fmt/format.h>

#include <chrono>
#include <map>

#include "base/paths.h"
#include "base/text.h"
#include "fs/file_identity_windows.h"
#include "fs/itemops.h"
#include "fs/itemstat_windows.h"
#include "fs/names.h"
#include "fs/paths.h"
#include "fs/rename_windows.h"
#include "fs/undo.h"

namespace tarvok {

namespace {

int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Only finds a name that is free at this moment and creates nothing. If the base name is taken, it
// tries the suffixes -2, -3 and so on.
std::string freeTempIn(const std::string& dir, int64_t stamp, size_t index) {
    std::string base = fmt::format(".tarvok-rn-{}-{}", stamp, index);
    std::string cand = joinPath(dir, base);
    for (int n = 2; itemExists(cand); ++n) cand = joinPath(dir, fmt::format("{}-{}", base, n));
    return cand;
}

void notify(const StepObserver& observe, std::string_view phase, size_t index) {
    if (observe) observe(phase, index);
}

// Puts every moved plan back at its old path. Plans already at their targets first go to fresh
// temporary names (a straight rename back would meet another item of a cycle still standing
// there), then every temporary item goes home, newest first. Returns the items left elsewhere.
std::vector<std::string> rollbackToOld(std::vector<RenamePlan*>& moved, size_t atTargets, int64_t stamp,
                                       const StepObserver& observe) {
    std::vector<std::string> stranded;
    // True means the item stands at p.tmp. Entries from atTargets on never left their temporary
    // names, so they start out right.
    std::vector<bool> parked(moved.size(), true);
    // With A to B, B to C and C to A failing at the third, A's item stands at B and B's at C;
    // moving B's item straight home would hit A's.
    for (size_t k = atTargets; k-- > 0;) {
        RenamePlan& p = *moved[k];
        notify(observe, "rollback", p.index);
        std::string back = freeTempIn(parentDir(p.target), stamp + 1, p.index);
        if (renameVerified(p.target, back)) {
            p.tmp = back;
        } else {
            // This item is still at its target and p.tmp names a place it has left, so the second
            // loop must skip it.
            parked[k] = false;
            stranded.push_back(fmt::format("{}（现位于 {}）", p.oldPath, p.target));
        }
    }
    for (size_t k = moved.size(); k-- > 0;) {
        if (!parked[k]) continue;
        RenamePlan& p = *moved[k];
        notify(observe, "rollback", p.index);
        if (!renameVerified(p.tmp, p.oldPath)) stranded.push_back(fmt::format("{}（现位于 {}）", p.oldPath, p.tmp));
    }
    return stranded;
}

std::string strandedText(const std::vector<std::string>& stranded) {
    if (stranded.empty()) return {};
    std::string joined;
    for (const auto& s : stranded) joined += (joined.empty() ? "" : "；") + s;
    return fmt::format("；回滚未完成，{} 项未能还原：{}", stranded.size(), joined);
}

}  // namespace

// An absent key gives an empty string, but a value that is not a string makes value() throw.
void from_json(const nlohmann::ordered_json& j, RenamePair& p) {
    p.path = j.value("path", "");
    p.newName = j.value("newName", "");
}
void from_json(const nlohmann::json& j, RenamePair& p) {
    p.path = j.value("path", "");
    p.newName = j.value("newName", "");
}

void to_json(nlohmann::ordered_json& j, const BatchRenameResult& r) {
    j = {{"done", r.done}, {"paths", r.paths}, {"failed", r.failed}};
}

// The first loop must finish before the second starts, because an item may take the name of one
// that comes later in the list.
Result<std::vector<RenamePlan>> planBatchRename(const std::vector<RenamePair>& pairs) {
    std::vector<RenamePlan> plans;
    std::map<std::wstring, size_t> sources;  // folded old path -> plan
    for (size_t i = 0; i < pairs.size(); ++i) {
        RenamePlan p;
        p.index = i;
        auto name = validateName(pairs[i].newName);
        if (!name) return fail(fmt::format("第 {} 项「{}」：{}", i + 1, baseName(pairs[i].path), name.error().message()));
        p.newName = *name;
        auto old = resolveChangePath(pairs[i].path);
        if (!old) return fail(fmt::format("第 {} 项：{}", i + 1, old.error().message()));
        p.oldPath = *old;
        p.isVirtual = isVirtualPath(p.oldPath);
        if (!p.isVirtual) {
            p.target = joinPath(parentDir(p.oldPath), p.newName);
            // The comparison is exact, so a change of letter case alone still counts as a rename.
            p.noop = p.target == p.oldPath;
            sources[nameFoldKey(p.oldPath)] = i;
        }
        plans.push_back(std::move(p));
    }
    std::map<std::wstring, size_t> targets;
    for (const auto& p : plans) {
        if (p.isVirtual || p.noop) continue;
        auto [it, fresh] = targets.emplace(nameFoldKey(p.target), p.index);
        if (!fresh)
            return fail(fmt::format("第 {} 项与第 {} 项算出了相同的新名称「{}」，请调整规则", it->second + 1,
                                    p.index + 1, p.newName));
        if (!itemExists(p.oldPath)) return fail(fmt::format("第 {} 项「{}」已不存在", p.index + 1, baseName(p.oldPath)));
        if (itemExists(p.target) && !textEqualsLoose(p.oldPath, p.target) &&
            !sameItem(p.oldPath, p.target, Links::NoFollow)) {
            auto src = sources.find(nameFoldKey(p.target));
            // For a to b and b to c, the existing b is accepted because its own plan moves it. If
            // b keeps its name, its plan is a noop and a to b is refused.
            bool movesAway = src != sources.end() && src->second != p.index && !plans[src->second].noop;
            if (!movesAway) return fail(fmt::format("第 {} 项的目标「{}」已存在同名项目", p.index + 1, p.newName));
        }
    }
    return plans;
}

// Every old name is vacated before the first target is taken. The plans are changed in place: tmp
// is filled in here, and rollback may replace it.
Status applyRenameTwoPhase(std::vector<RenamePlan>& plans, const StepObserver& observe) {
    const int64_t stamp = nowNanos();
    std::vector<RenamePlan*> moved;
    for (auto& p : plans) {
        if (p.noop || p.isVirtual) continue;
        p.tmp = freeTempIn(parentDir(p.oldPath), stamp, p.index);
        notify(observe, "temp", p.index);
        if (Status st = renameVerified(p.oldPath, p.tmp); !st) {
            auto stranded = rollbackToOld(moved, 0, stamp, observe);
            return fail(fmt::format("第 {} 项「{}」无法改名：{}{}", p.index + 1, baseName(p.oldPath),
                                    st.error().message(), strandedText(stranded)));
        }
        // Added only after the rename succeeded, so rollback never touches the failed item. The
        // pointers need plans to keep its size.
        moved.push_back(&p);
    }
    for (size_t k = 0; k < moved.size(); ++k) {
        RenamePlan& p = *moved[k];
        notify(observe, "target", p.index);
        if (Status st = renameVerified(p.tmp, p.target); !st) {
            // Items before k are at their targets; k and later ones are still at temporary names.
            auto stranded = rollbackToOld(moved, k, stamp, observe);
            return fail(fmt::format("第 {} 项「{}」改名为「{}」失败：{}{}", p.index + 1, baseName(p.oldPath), p.newName,
                                    st.error().message(), strandedText(stranded)));
        }
    }
    return {};
}

Result<BatchRenameResult> BatchRenameItems(const LocationOwners& owners, UndoHistory& undo,
                                           const std::vector<RenamePair>& pairs) {
    if (pairs.empty()) return fail("没有选中任何项目");
    auto plans = planBatchRename(pairs);
    if (!plans) return fail(plans.error());
    BatchRenameResult r;
    bool anyVirtual = false;
    for (const auto& p : *plans) anyVirtual = anyVirtual || p.isVirtual;
    if (anyVirtual) {
        // Each item on its own: locations of other owners have no two-phase rename.
        for (const auto& p : *plans) {
            if (p.noop) {
                r.paths.push_back(p.oldPath);
                ++r.done;
                continue;
            }
            auto renamed = RenameItem(owners, undo, p.oldPath, p.newName);
            if (renamed) {
                r.paths.push_back(*renamed);
                ++r.done;
            } else {
                // The empty entry keeps paths in step with pairs, one per item.
                r.paths.push_back("");
                r.failed.push_back(fmt::format("第 {} 项 {} → {}：{}", p.index + 1, baseName(p.oldPath), p.newName,
                                               renamed.error().message()));
            }
        }
        return r;
    }
    if (Status st = applyRenameTwoPhase(*plans); !st) return fail(st.error());
    std::vector<UndoItem> items;
    std::vector<std::string> dirs;
    for (const auto& p : *plans) {
        r.paths.push_back(p.noop ? p.oldPath : p.target);
        ++r.done;
        if (p.noop) continue;
        items.push_back({p.target, p.oldPath});
        dirs.push_back(parentDir(p.oldPath));
    }
    // Unchanged items count in done but not here; if nothing changed, no undo record is made.
    if (!items.empty()) undo.recordRename("batchrename", fmt::format("重命名 {} 项", items.size()), items, dirs);
    return r;
}

}  // namespace tarvok
