/*
 * Keeps a limited history of file operations and undoes the newest one. The record functions add
 * entries, and undoLast takes the last entry out and hands it to undoEntry, which chooses between
 * two ways. Created items go to the recycle bin, but only if the mark taken at recording still
 * matches the item. Moved or renamed items return in two phases through temporary names, with a
 * rollback when a step fails. The history's mutex guards the entries and the id counter and is not
 * held during file work.
 */
#include "fs/undo.h"

#include <winsock2.h>
#include <windows.h>

#include <fmt/format.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <set>

#include "base/paths.h"
#include "base/text.h"
#include "fs/file_identity_windows.h"
#include "fs/inuse_retry.h"
#include "fs/itemstat_windows.h"
#include "fs/recyclebin_windows.h"
#include "fs/rename_windows.h"
#include "fs/tree_walk_windows.h"
#include "fs/undo_moveback.h"
#include "fs/step_observer.h"

namespace tarvok {

namespace {

int64_t nowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Keeps the first of equal names in the given order: {"A", "", "B", "A"} becomes {"A", "B"}.
std::vector<std::string> cleanDirs(const std::vector<std::string>& dirs) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& d : dirs)
        if (!d.empty() && seen.insert(d).second) out.push_back(d);
    return out;
}

void mix(uint64_t& h, std::string_view bytes) {
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    // Without an end mark the fields "ab", "c" and "a", "bc" would hash alike; the byte 0xFF does
    // not occur in UTF-8 text.
    h ^= 0xFF;  // separates fields
    h *= 0x100000001B3ull;
}
void mix(uint64_t& h, int64_t v) { mix(h, std::string_view(reinterpret_cast<const char*>(&v), sizeof(v))); }

void toJsonWithoutItems(nlohmann::ordered_json& j, const UndoEntry& e) {
    j = {{"id", e.id}, {"op", e.op}, {"label", e.label}, {"undoable", e.undoable},
         {"why", e.why}, {"dirs", e.dirs},   {"ts", e.ts}};
}

// ---- removing created items ------------------------------------------------------------------

UndoResult undoRemoveCreated(const UndoEntry& e) {
    UndoResult r{.op = e.op, .dirs = e.dirs};
    int gone = 0;
    for (size_t i = 0; i < e.items.size(); ++i) {
        const std::string& path = e.items[i].from;
        const std::string name = baseName(path);
        if (!itemExists(path)) {
            ++gone;
            continue;
        }
        CreatedMark was = i < e.marks.size() ? e.marks[i] : CreatedMark{};
        CreatedMark now = createdMarkOf(path);
        // A mark whose walk broke off covers only part of the contents, so equal fingerprints
        // would prove nothing; this is tested before the comparison.
        if (!was.complete || !now.complete) {
            r.failed.push_back(name + "：无法完整列出其中的内容，为保护其中的数据未移入回收站");
            continue;
        }
        // Volume and file index tell a different item under the same name, the fingerprint tells
        // changed contents; either one leaves the item where it is.
        if (!was.known || !now.known || was.isDir != now.isDir || was.volume != now.volume ||
            was.fileIndex != now.fileIndex || was.fingerprint != now.fingerprint) {
            r.failed.push_back(name + "：创建之后已被修改或替换，为保护其中的数据未移入回收站");
            continue;
        }
        Status st = inUseBackoffRetry([&] { return moveToRecycleBin(path); });
        if (!st) r.failed.push_back(fmt::format("{}：{}", name, st.error().message()));
    }
    // Items are handled one by one, so those already in the bin stay there when another fails.
    // Items gone beforehand count as undone: of three with one missing, two are moved and the
    // message names 1.
    if (!r.failed.empty()) {
        r.message = fmt::format("撤销 {} 未完成：{} 项无法移入回收站", e.label, r.failed.size());
    } else {
        r.ok = true;
        r.message = gone ? fmt::format("已撤销：{}（{} 项此前已被删除）", e.label, gone) : "已撤销：" + e.label;
    }
    return r;
}

// ---- moving back -------------------------------------------------------------------------------

std::optional<std::string> undoVerify(const UndoEntry& e) {
    std::set<std::wstring> froms;
    for (const auto& it : e.items) froms.insert(nameFoldKey(cleanPath(it.from)));
    for (const auto& it : e.items) {
        if (it.from.empty() || it.to.empty()) return "记录不完整";
        if (!itemExists(it.from)) return fmt::format("{} 已不存在（可能被外部移动或删除）", baseName(it.from));
        // An occupied target is accepted in two cases: it is the item itself, as after a rename
        // that changed only letter case, or it is where another item of this entry stands now,
        // which moves to a temporary name first.
        if (itemExists(it.to) && !sameItem(it.from, it.to, Links::NoFollow) && !froms.contains(nameFoldKey(cleanPath(it.to))))
            return "目标位置已存在同名项目：" + baseName(it.to);
    }
    return std::nullopt;
}

std::string tempNameIn(const std::string& dir, int64_t stamp, size_t index) {
    std::string base = fmt::format(".tarvok-undo-{}-{}", stamp, index);
    std::string cand = joinPath(dir, base);
    for (int n = 2; itemExists(cand); ++n) cand = joinPath(dir, fmt::format("{}-{}", base, n));
    return cand;
}

// Where each item of the entry stands during the undo.
struct Step {
    size_t index;
    std::string tmp;
    bool atTarget = false;
};

// Puts every item back to its `from`: those at their targets first go to their temporary names,
// then every temporary item goes to its `from`, newest first. Returns the items left elsewhere.
std::vector<std::string> rollBack(const UndoEntry& e, std::vector<Step>& steps, const StepObserver& observe) {
    std::vector<std::string> stranded;
    for (auto s = steps.rbegin(); s != steps.rend(); ++s) {
        // Targets are cleared before any item returns, because one item's target can be another's
        // `from`.
        if (!s->atTarget) continue;
        const UndoItem& it = e.items[s->index];
        if (observe) observe("rollback", s->index);
        if (undoMoveBack(it.to, s->tmp)) {
            s->atTarget = false;
        } else {
            stranded.push_back(fmt::format("{}（现位于 {}）", it.from, it.to));
        }
    }
    for (auto s = steps.rbegin(); s != steps.rend(); ++s) {
        if (s->atTarget) continue;
        const UndoItem& it = e.items[s->index];
        if (observe) observe("rollback", s->index);
        if (!renameVerified(s->tmp, it.from)) stranded.push_back(fmt::format("{}（现位于 {}）", it.from, s->tmp));
    }
    return stranded;
}

std::string rollbackText(const std::vector<std::string>& stranded) {
    if (stranded.empty()) return "已回滚";
    std::string joined;
    for (const auto& s : stranded) joined += (joined.empty() ? "" : "；") + s;
    return fmt::format("回滚未完成，{} 项未能还原：{}", stranded.size(), joined);
}

// Works in two phases so that items can trade places: with x to y and y to x, both first take
// temporary names, and then each target is free. A direct rename of x to y would meet the other
// item.
UndoResult undoMoveBackAll(const UndoEntry& e, const StepObserver& observe) {
    UndoResult r{.op = e.op, .dirs = e.dirs};
    if (auto problem = undoVerify(e)) {
        r.message = fmt::format("无法撤销 {}：{}", e.label, *problem);
        return r;
    }
    const int64_t stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    std::vector<Step> steps;
    for (size_t i = 0; i < e.items.size(); ++i) {
        const UndoItem& it = e.items[i];
        if (it.from == it.to) continue;
        std::string tmp = tempNameIn(parentDir(it.from), stamp, i);
        if (observe) observe("temp", i);
        // The failing item has no step yet and still stands at `from`; rollBack returns only the
        // earlier ones.
        if (Status st = renameVerified(it.from, tmp); !st) {
            auto stranded = rollBack(e, steps, observe);
            r.failed = stranded;
            r.message = fmt::format("撤销 {} 失败：{} 无法改名（{}），{}", e.label, baseName(it.from),
                                    st.error().message(), rollbackText(stranded));
            return r;
        }
        steps.push_back({i, tmp});
    }
    for (auto& s : steps) {
        const UndoItem& it = e.items[s.index];
        if (observe) observe("target", s.index);
        // atTarget is still false for the failing item, so rollBack renames it from its temporary
        // name.
        if (Status st = undoMoveBack(s.tmp, it.to); !st) {
            auto stranded = rollBack(e, steps, observe);
            r.failed = stranded;
            r.message = fmt::format("撤销 {} 失败：{}（{}），{}", e.label, baseName(it.to), st.error().message(),
                                    rollbackText(stranded));
            return r;
        }
        s.atTarget = true;
    }
    r.ok = true;
    r.message = "已撤销：" + e.label;
    return r;
}

}  // namespace

// Takes the state an undo later compares: identity from statNoFollow, and a hash over the path,
// attributes, size and time of the entries. The walk's sorted order makes equal trees hash
// equally.
CreatedMark createdMarkOf(const std::string& path) {
    CreatedMark m;
    auto st = statNoFollow(path);
    if (!st) return m;
    m.known = true;
    m.isDir = st->isDir && !st->isReparse;
    m.volume = st->volume;
    m.fileIndex = st->fileIndex;
    uint64_t h = 0xCBF29CE484222325ull;
    const size_t rootLen = path.size();
    walkTree(path, WalkRoot::AsIs, {}, [&](const WalkEntry& w, const Error* error) {
        if (error) {
            // What could not be listed cannot be told unchanged.
            m.complete = false;
            return WalkStep::Stop;
        }
        mix(h, std::string_view(w.path).substr(std::min(rootLen, w.path.size())));
        mix(h, int64_t(w.attributes & ~FILE_ATTRIBUTE_ARCHIVE));
        mix(h, w.size);
        mix(h, w.isPlainDir() ? 0 : w.modifiedNs);  // a folder's own time changes with a listing's side effects
        return WalkStep::Continue;
    });
    m.fingerprint = h;
    return m;
}

void UndoHistory::push(UndoEntry entry) {
    std::lock_guard lock(mu_);
    // Set under the lock, so ids rise in the order of the entries; clear leaves the counter alone,
    // and ids are not reused.
    entry.id = ++lastId_;
    entry.ts = nowMillis();
    entries_.push_back(std::move(entry));
    while (entries_.size() > kUndoLimit) entries_.pop_front();
}

void UndoHistory::clear() {
    std::lock_guard lock(mu_);
    entries_.clear();
}

void UndoHistory::recordRename(const std::string& op, const std::string& label, const std::vector<UndoItem>& items,
                               const std::vector<std::string>& dirs) {
    if (items.empty()) return;
    push(UndoEntry{.op = op, .label = label, .items = items, .undoable = true, .dirs = cleanDirs(dirs)});
}

// Call it once the new items are complete, as their marks are taken here and later changes block
// the undo. `items` and `marks` grow together, since undoRemoveCreated pairs them by index. The
// tree walks run before push takes the lock.
void UndoHistory::recordCreated(const std::string& op, const std::string& label, const std::vector<std::string>& paths,
                                const std::vector<std::string>& dirs) {
    UndoEntry e{.op = op, .label = label, .undoable = true, .dirs = cleanDirs(dirs)};
    for (const auto& p : paths) {
        if (p.empty()) continue;
        e.items.push_back({p, ""});
        e.marks.push_back(createdMarkOf(p));
    }
    if (e.items.empty()) return;
    push(std::move(e));
}

void UndoHistory::barrier(const std::string& op, const std::string& label, const std::string& why) {
    std::lock_guard lock(mu_);
    // Older entries are dropped, leaving one that cannot be undone; undoLast answers it with `why`
    // and removes it, after which the history is empty.
    entries_.clear();
    UndoEntry e{.id = ++lastId_, .op = op, .label = label, .undoable = false, .why = why, .ts = nowMillis()};
    entries_.push_back(std::move(e));
}

nlohmann::ordered_json UndoHistory::state() const {
    std::lock_guard lock(mu_);
    nlohmann::ordered_json j = {{"count", entries_.size()}, {"top", nullptr}};
    if (!entries_.empty()) toJsonWithoutItems(j["top"], entries_.back());
    return j;
}

void to_json(nlohmann::ordered_json& j, const UndoResult& r) {
    j = {{"ok", r.ok}, {"op", r.op}, {"message", r.message}, {"dirs", r.dirs}, {"failed", r.failed}};
}

UndoResult UndoHistory::undoLast() {
    UndoEntry e;
    {
        std::lock_guard lock(mu_);
        if (entries_.empty()) return UndoResult{.message = "没有可撤销的操作"};
        // The entry leaves the history before the undo runs, so a failed undo is not offered
        // again, and other calls are not blocked by the file work.
        e = std::move(entries_.back());
        entries_.pop_back();
    }
    return undoEntry(e);
}

UndoResult undoEntry(const UndoEntry& e, const StepObserver& observe) {
    if (!e.undoable) {
        UndoResult r{.op = e.op};
        r.message = e.why.empty() ? "该操作不支持撤销" : fmt::format("{} 无法撤销：{}", e.label, e.why);
        return r;
    }
    // Any other op is treated as a move, whose items need both `from` and `to`; recordCreated
    // leaves `to` empty, so an op recorded through it must be named here.
    if (e.op == "copy" || e.op == "newfile" || e.op == "newfolder") return undoRemoveCreated(e);
    return undoMoveBackAll(e, observe);
}

}  // namespace tarvok
