/*
 * Copies and moves items into one folder, either as a batch with progress, conflict questions and
 * one undo entry, or as a single item with a direct answer. The calls that start a background
 * batch or handle a single item first ask for an owner of the locations and do the work here only
 * when there is none. A local batch is planned completely by scanCopyPlan and then carried out
 * item by item by runLocal. Its operation must have been begun in the registry beforehand, because
 * progress, questions and the final event all carry that id.
 */
#include "fs/copymove_jobs.h"

#include <winsock2.h>
#include <windows.h>

#include <fmt/format.h>

#include <thread>
#include <unordered_set>

#include "base/own_thread.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/file_identity_windows.h"
#include "fs/file_jobs.h"
#include "fs/fileop_elevated_windows.h"
#include "fs/fs_error.h"
#include "fs/location_owner.h"
#include "fs/movecopy.h"
#include "fs/paths.h"
#include "fs/undo.h"

namespace tarvok {

FileJobs::FileJobs(std::shared_ptr<const LocationOwners> locations, std::shared_ptr<FileOpRegistry> ops,
                   std::shared_ptr<UndoHistory> undo, std::string elevatedChild)
    : locations_(std::move(locations)), ops_(std::move(ops)), undo_(std::move(undo)),
      elevatedChild_(std::move(elevatedChild)) {}

namespace {

using JobKind = FileJobs::Kind;

const char* opName(JobKind k) { return k == JobKind::Copy ? "copy" : "move"; }

// The destination folder can be examined, or it is missing (the copy makes it). A folder that
// cannot be reached (a share that does not answer, a parent that refuses access) fails here with
// the system's text: each name in it would otherwise count as taken.
Status destinationReachable(const std::string& dir) {
    if (GetFileAttributesW(longPathW(dir).c_str()) != INVALID_FILE_ATTRIBUTES) return {};
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
    return fail(fileError("无法访问目标文件夹 " + dir, code));
}

// The count covers every failure, but the text stays that of the first one, which may already come
// from planning.
void noteFailure(FileOpOutcome& o, const std::string& text) {
    ++o.failed;
    if (o.message.empty()) o.message = text;
}

}  // namespace

// Runs one job to its end in the calling thread. One failed item does not stop the others;
// cancelling or a permission error ends the loop. Each way out emits the done event once.
LocalJobResult FileJobs::runLocal(Kind kind, const FileOpHandle& handle, const std::vector<Location>& paths,
                                  const Location& rawDstDir) {
    FileOpRegistry& ops = *ops_;
    const std::string op = opName(kind);
    // The number of paths asked for, not of items planned: paths that fail in planning still
    // belong to the total.
    const auto n = static_cast<int64_t>(paths.size());
    LocalJobResult result;
    FileOpOutcome& out = result.outcome;
    out.op = op;
    out.total = n;

    result.opId = handle.id;
    const CancelToken& token = handle.token;
    ops.emitProgress(handle.id, 0, n, "", op);

    auto dstDir = rawDstDir.changePath();
    // An unreachable folder is turned into an error of `dstDir`, so that a bad path and a bad
    // folder end in the same block below, where the whole batch counts as failed.
    if (dstDir) {
        if (Status reach = destinationReachable(*dstDir); !reach) dstDir = fail(std::move(reach.error()));
    }
    if (!dstDir) {
        out.failed = n;
        out.message = dstDir.error().message();
        ops.emitDone(handle.id, out);
        return result;
    }
    OpReporter reporter(ops, handle.id, op, n);
    ops.markScanning(handle.id, true);

    CopyPlan plan = scanCopyPlan(paths, *dstDir, kind == JobKind::Copy, token);
    if (plan.canceled) {
        out.canceled = true;
        ops.emitDone(handle.id, out);
        return result;
    }
    reporter.setTotal(plan.totalBytes);
    // Failures from planning start the count, as those paths have no item in the loop below.
    out.failed = plan.failed;
    out.message = plan.message;

    // Counts planned items: of two paths with one unreadable, the other is asked about as a single
    // item.
    const bool singleItem = plan.items.size() == 1;
    for (size_t k = 0; k < plan.items.size(); ++k) {
        const PlanItem& item = plan.items[k];
        const auto index = static_cast<int64_t>(k + 1);
        const std::string name = baseName(item.src);
        // Leaves the loop instead of returning, so that the items already finished still get their
        // undo entry.
        if (token.canceled()) {
            out.canceled = true;
            break;
        }
        // Has to come before the conflict check, where the item would find itself under its own
        // name. Its bytes are part of the total set above, so they are accounted for although
        // nothing is moved.
        if (kind == JobKind::Move && sameFolder(parentDir(item.src), *dstDir)) {
            ++out.skipped;  // already where it is to go
            reporter.account(item.size);
            continue;
        }
        reporter.setContext(index, name);

        std::string targetName = item.targetName;
        // Stays at Fail unless the user chooses otherwise: something that appears at the target
        // after planning is then not overwritten unasked.
        IfTargetExists ifExists = IfTargetExists::Fail;
        bool replacedSomething = false;
        // A conflict seen while planning is asked about only while the other item is still there
        // (an earlier item of the same name may have been skipped or may have failed).
        if (item.conflict && nameExistsIn(*dstDir, targetName)) {
            std::string answer = ops.asks().askLocalConflict(handle.id, index, n, item.src, *dstDir, singleItem);
            // An empty answer cancels the whole job, not just this item.
            if (answer.empty()) {
                out.canceled = true;
                break;
            }
            if (answer == "skip") {
                reporter.account(item.size);
                // The sum is taken before `skipped` goes up, hence the 1: with 2 done and 1
                // skipped before, this item makes 4.
                ops.emitProgress(handle.id, out.done + out.skipped + 1, n, name, op);
                ++out.skipped;
                continue;
            }
            if (answer == "rename") {
                // Starts from the source's own name, not from `targetName`, which for a copy
                // within one folder is already a derived name.
                auto free = uniqueTargetName(*dstDir, name);
                if (!free) {
                    noteFailure(out, free.error().message());
                    continue;
                }
                targetName = *free;
            } else {
                // Reached by any answer other than empty, "skip" and "rename".
                ifExists = IfTargetExists::Replace;  // a folder is merged into
                replacedSomething = true;
            }
        }

        // The qualified names are needed: inside the class, the members copyItem and moveItem hide
        // the free functions.
        Status r = kind == JobKind::Copy
                       ? tarvok::copyItem(item.src, *dstDir, targetName, ifExists, &reporter, token)
                       : tarvok::moveItem(item.src, *dstDir, targetName, item.size, ifExists, &reporter, token);
        if (!r) {
            // The interrupted item counts neither as done nor as failed.
            if (r.error().is(errOpCanceled)) {
                out.canceled = true;
                break;
            }
            if (isPermissionError(r.error())) {
                // The remaining items, this one first (its target name as the user chose it), go
                // to an elevated run once the user agrees.
                std::vector<PlanItem> remaining(plan.items.begin() + static_cast<ptrdiff_t>(k), plan.items.end());
                remaining.front().targetName = targetName;
                remaining.front().conflict = false;
                // If the third of five items is refused, k is 2: three items are handed over, and
                // index - 1 passes on that two came before them. The counts that come back are
                // added to those so far, and the loop ends because nothing is left for it.
                ElevatedOutcome e = handleElevation({handle.id, op, token, index - 1, n, &ops, elevatedChild_}, *dstDir,
                                                    remaining, reporter);
                out.done += e.done;
                out.failed += e.failed;
                out.skipped += e.skipped;
                if (out.message.empty()) out.message = e.message;
                out.canceled = out.canceled || e.cancelled;
                break;
            }
            noteFailure(out, r.error().message());
            continue;
        }
        ++out.done;
        const std::string target = joinPath(*dstDir, targetName);
        if (kind == JobKind::Copy) {
            // A copy that replaced something or was merged into a folder is left out of the
            // created items, as the path existed before this job.
            if (!replacedSomething) result.created.push_back(target);
        } else {
            // A move changes two folders: the source's is noted here per item, the destination
            // once after the loop.
            result.moved.push_back({.movedTo = target, .movedFrom = item.src});
            result.folders.push_back(parentDir(item.src));
        }
    }
    // Also reached after a cancel or a failure, so whatever was finished until then can be undone.
    // A job that changed nothing leaves no entry.
    if (!result.created.empty() || !result.moved.empty()) result.folders.push_back(*dstDir);
    if (!result.created.empty())
        undo_->recordCreated("copy", fmt::format("复制 {} 项", result.created.size()), result.created, result.folders);
    if (!result.moved.empty()) {
        std::vector<UndoItem> items;
        // The present path comes first and the original second, the same order moveItem uses for
        // its entry.
        for (const auto& m : result.moved) items.push_back({m.movedTo, m.movedFrom});
        undo_->recordRename("move", fmt::format("移动 {} 项", items.size()), items, result.folders);
    }
    // Sent after the undo entry is recorded, so whoever reacts to the event finds the entry in
    // place.
    ops.emitDone(handle.id, out);
    return result;
}

// Works out target names, conflicts and sizes without changing anything on disk. A path that
// cannot be used is counted and passed over. A cancel gives back a plan with nothing but its flag
// set, so no half-made plan is ever carried out.
CopyPlan scanCopyPlan(const std::vector<Location>& paths, const std::string& dstDir, bool selfCopy,
                      const CancelToken& token) {
    CopyPlan plan;
    std::unordered_set<std::wstring> takenNames;
    for (const auto& raw : paths) {
        if (token.canceled()) return CopyPlan{.canceled = true};
        auto src = raw.changePath();
        // Only a path that resolved is tested for being local, since the message quotes it.
        if (src && !raw.local()) src = fail(Error("无法读取该项目（不是本地路径）：" + *src));
        if (!src) {
            ++plan.failed;
            if (plan.message.empty()) plan.message = src.error().message();
            continue;
        }
        PlanItem item;
        item.src = *src;
        item.targetName = baseName(*src);
        // A copy into the item's own folder gets a new name here rather than a conflict with
        // itself. Moves pass `selfCopy` as false, and runLocal skips them in that case.
        if (selfCopy && sameFolder(parentDir(*src), dstDir)) {
            auto copyName = selfCopyName(dstDir, item.targetName);
            if (!copyName) {
                ++plan.failed;
                if (plan.message.empty()) plan.message = copyName.error().message();
                continue;
            }
            item.targetName = *copyName;
        }
        item.conflict = nameExistsIn(dstDir, item.targetName);
        // Two sources of one name from different folders: the second must not silently land on
        // the first.
        if (!takenNames.insert(nameFoldKey(item.targetName)).second) item.conflict = true;
        auto size = totalSizeOf(*src, token);
        if (!size && size.error().is(errOpCanceled)) return CopyPlan{.canceled = true};
        // A size that could not be read becomes 0 and the item stays in the plan: this weakens the
        // progress figures but does not keep it from being copied.
        item.size = size && *size > 0 ? *size : 0;
        plan.totalBytes += item.size;
        plan.items.push_back(std::move(item));
    }
    return plan;
}

// Blocks until the job is over and returns its full result, whereas copyItems answers with an id
// at once. No owner is asked for here.
LocalJobResult FileJobs::runCopy(const std::vector<std::string>& paths, const std::string& dstDir) {
    return runLocal(Kind::Copy, ops_->begin("copy", static_cast<int64_t>(paths.size())), locationsOf(paths),
                    locationOf(dstDir));
}
LocalJobResult FileJobs::runMove(const std::vector<std::string>& paths, const std::string& dstDir) {
    return runLocal(Kind::Move, ops_->begin("move", static_cast<int64_t>(paths.size())), locationsOf(paths),
                    locationOf(dstDir));
}

// Hands a copy or move to the owner of its locations, or starts it as a local job on a task of its
// own; answers the operation id that its events carry.
Result<int64_t> FileJobs::startTransfer(Kind kind, const std::vector<Location>& paths, const Location& dstDir) {
    const char* name = opName(kind);
    // Three outcomes: an error ends the call, an owner takes over the transfer, and a null owner
    // means the job is local.
    auto owner = locations_->ownerOfTransfer(paths, dstDir);
    if (!owner) return fail(std::move(owner.error()));
    if (*owner) return (*owner)->transfer(name, paths, dstDir);
    // Begun before the task starts, so the id can be returned at once while the work goes on. The
    // task gets copies of its arguments, as the caller's references may be gone by the time it
    // reads them.
    FileOpHandle handle = ops_->begin(name, static_cast<int64_t>(paths.size()));
    // The task holds the owners it reports through for as long as it runs.
    runOnOwnThread([kind, handle, paths, dstDir, self = *this] mutable { self.runLocal(kind, handle, paths, dstDir); });
    return handle.id;
}

Result<int64_t> FileJobs::copyItems(const std::vector<Location>& paths, const Location& dstDir) {
    return startTransfer(Kind::Copy, paths, dstDir);
}

Result<int64_t> FileJobs::moveItems(const std::vector<Location>& paths, const Location& dstDir) {
    return startTransfer(Kind::Move, paths, dstDir);
}

namespace {

struct ResolvedPair {
    std::string path;
    std::string dstDir;
};

// Both paths must resolve and be local before the folder is examined on disk. If neither is local,
// the message names the item rather than the folder.
Result<ResolvedPair> resolveLocalPair(const Location& path, const Location& dstDir) {
    auto p = path.changePath();
    if (!p) return fail(std::move(p.error()));
    auto d = dstDir.changePath();
    if (!d) return fail(std::move(d.error()));
    if (!path.local() || !dstDir.local()) return fail("该位置不支持单项复制或移动：" + (!path.local() ? *p : *d));
    if (Status reach = destinationReachable(*d); !reach) return fail(std::move(reach.error()));
    return ResolvedPair{*p, *d};
}

}  // namespace

// Copies one item in the calling thread, without progress, cancelling or questions: a taken name
// is replaced by a free one. That includes a copy into the item's own folder, where its name is
// always found taken. The answer is the path actually written.
Result<std::string> FileJobs::copyItem(const std::string& rawPath, const std::string& rawDstDir) {
    const Location path = locationOf(rawPath), dstDir = locationOf(rawDstDir);
    auto owner = locations_->ownerOfTransfer({path}, dstDir);
    if (!owner) return fail(std::move(owner.error()));
    if (*owner) return (*owner)->transferOne("copy", rawPath, rawDstDir);
    auto pair = resolveLocalPair(path, dstDir);
    if (!pair) return fail(std::move(pair.error()));
    std::string name = baseName(pair->path);
    if (nameExistsIn(pair->dstDir, name)) {
        auto free = uniqueTargetName(pair->dstDir, name);
        if (!free) return fail(std::move(free.error()));
        name = *free;
    }
    // Fail guards the moment between choosing the name and using it: if the name is taken by then,
    // the call returns an error instead of overwriting.
    if (auto r = tarvok::copyItem(pair->path, pair->dstDir, name, IfTargetExists::Fail, nullptr, {}); !r)
        return fail(std::move(r.error()));
    const std::string target = joinPath(pair->dstDir, name);
    undo_->recordCreated("copy", "复制 " + name, {target}, {pair->dstDir});
    return target;
}

// Like copyItem, but an item already in the destination folder is answered with its present path
// and no undo entry. That test precedes the search for a free name; otherwise the item would clash
// with itself and be renamed.
Result<std::string> FileJobs::moveItem(const std::string& rawPath, const std::string& rawDstDir) {
    const Location path = locationOf(rawPath), dstDir = locationOf(rawDstDir);
    auto owner = locations_->ownerOfTransfer({path}, dstDir);
    if (!owner) return fail(std::move(owner.error()));
    if (*owner) return (*owner)->transferOne("move", rawPath, rawDstDir);
    auto pair = resolveLocalPair(path, dstDir);
    if (!pair) return fail(std::move(pair.error()));
    std::string name = baseName(pair->path);
    // Into the folder it is already in, however that is spelled: nothing moves.
    if (sameFolder(parentDir(pair->path), pair->dstDir)) return pair->path;
    if (nameExistsIn(pair->dstDir, name)) {
        auto free = uniqueTargetName(pair->dstDir, name);
        if (!free) return fail(std::move(free.error()));
        name = *free;
    }
    if (auto r = tarvok::moveItem(pair->path, pair->dstDir, name, 0, IfTargetExists::Fail, nullptr, {}); !r)
        return fail(std::move(r.error()));
    const std::string moved = joinPath(pair->dstDir, name);
    // Recorded only once the move has succeeded, with both the folder that gained the item and the
    // one that lost it.
    undo_->recordRename("move", "移动 " + name, {{moved, pair->path}}, {pair->dstDir, parentDir(pair->path)});
    return moved;
}

}  // namespace tarvok
