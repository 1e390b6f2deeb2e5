/*
 * Runs a delete or purge from the page's call to its done event. startDelete records the undo
 * barrier, then either hands the paths to the owner of their location or begins a local operation
 * and returns its id. On its own thread, runDelete waits for other operations, lets scanDeletePlan
 * turn paths into sized items, and removes these one by one. Refused items, the user's answers,
 * cancellation and the elevated run all end up in one FileOpOutcome, which is sent last.
 */
#include "fs/deleteop.h"

#include <winsock2.h>
#include <windows.h>

#include <fmt/format.h>

#include <thread>

#include "base/handles.h"
#include "base/own_thread.h"
#include "base/paths.h"
#include "fs/file_jobs.h"
#include "fs/fileop_elevated_windows.h"
#include "fs/fs_error.h"
#include "fs/inuse_retry.h"
#include "fs/itemstat_windows.h"
#include "fs/location_owner.h"
#include "fs/paths.h"
#include "fs/pendingask.h"
#include "fs/recyclebin_windows.h"
#include "fs/tree_walk_windows.h"
#include "fs/undo.h"

namespace tarvok {

namespace {

// The longest runDelete waits for other operations; after that it reports the files as busy and
// deletes nothing.
constexpr auto kDrainWait = std::chrono::seconds(5);

// Cuts the reason out of the first pair of full-width brackets, or returns the whole message when
// there is no such pair. Positions count UTF-8 bytes and each bracket takes 3: with open = 6 and
// close = 15 the result is substr(9, 6).
std::string reasonOf(const Error& e) {
    const std::string& m = e.message();
    auto open = m.find("（"), close = m.find("）");
    if (open == std::string::npos || close == std::string::npos || close < open) return m;
    return m.substr(open + 3, close - open - 3);
}

}  // namespace

// Asks before an item goes for good where no Recycle Bin takes it.
bool FileJobs::askPermanentDelete(int64_t opId, const DelItem& item, const std::string& reason) {
    nlohmann::json payload = {{"opId", opId},       {"op", "delete"},          {"path", item.path},
                              {"name", item.name}, {"isDir", item.isDir},      {"size", item.size},
                              {"reason", reason},  {"message", "「" + item.name + "」无法移到回收站（" + reason +
                                                                   "），是否彻底删除？彻底删除后无法恢复。"}};
    return ops_->asks().askContinue(kRecycleUnavailableEvent, "recycle", opId, payload);
}

// The undo history ends at a delete or purge of `n` paths.
void FileJobs::recordDeleteBarrier(const std::string& op, int64_t n) {
    if (op == "delete")
        undo_->barrier("delete", fmt::format("移到回收站 {} 项", n), "删除不进撤销栈；文件已移到回收站，可在回收站里手动还原");
    else
        undo_->barrier("purge", fmt::format("彻底删除 {} 项", n), "彻底删除不进撤销栈，也无法从回收站恢复");
}

// A path that fails is counted and passed over, so one bad path does not stop the others; only the
// first failure's text is kept. On cancel the plan comes back incomplete, and runDelete then drops
// it before anything is deleted.
DeletePlan scanDeletePlan(const CancelToken& token, const std::vector<Location>& paths) {
    DeletePlan plan;
    auto failed = [&](const Error& e) {
        ++plan.failed;
        if (plan.firstFailure.empty()) plan.firstFailure = e.message();
    };
    for (const auto& raw : paths) {
        if (token.canceled()) {
            plan.canceled = true;
            return plan;
        }
        auto path = raw.changePath();
        if (!path) {
            failed(path.error());
            continue;
        }
        if (!raw.local()) {
            failed(Error("该位置不支持此操作：" + *path));
            continue;
        }
        auto st = statNoFollow(*path);
        if (!st) {
            failed(st.error());
            continue;
        }
        if (st->isDir && isDriveRoot(*path)) {
            failed(Error("不能删除驱动器根目录：" + *path));
            continue;
        }
        DelItem item{*path, baseName(*path), st->size, st->isDir};
        // A link to a folder keeps its own size from the stat: its target is not part of what is
        // deleted, so it is not measured.
        if (st->isDir && !st->isReparse) {
            auto size = treeSize(*path, WalkRoot::AsIs, token);
            // No size is taken as a cancel, not as a failure of this path.
            if (!size) {
                plan.canceled = true;
                return plan;
            }
            item.size = *size;
        }
        plan.totalBytes += item.size;
        plan.items.push_back(std::move(item));
    }
    return plan;
}

// Does the work on the calling thread, without a barrier or a look at the location owners; paths
// that are not local fail in the plan.
void FileJobs::runDelete(const std::string& op, const std::vector<std::string>& paths) {
    runDelete(ops_->begin(op, int64_t(paths.size())), op, locationsOf(paths));
}

// Each return comes after one emitDone, and a new early exit must keep to that, since the page
// learns the end of the operation from it.
void FileJobs::runDelete(const FileOpHandle& h, const std::string& op, const std::vector<Location>& paths) {
    FileOpRegistry& ops = *ops_;
    const int64_t n = int64_t(paths.size());
    ops.emitProgress(h.id, 0, n, "", op);
    if (!ops.waitDrained(h.id, kDrainWait)) {
        ops.emitDone(h.id, {op, 0, n, 0, "有文件操作正在进行（这些文件可能正被占用），请先取消或等它结束后再删除", false, 0});
        return;
    }
    OpReporter reporter(ops, h.id, op, n);
    ops.markScanning(h.id, true);
    DeletePlan plan = scanDeletePlan(h.token, paths);
    if (plan.canceled) {
        ops.emitDone(h.id, {op, 0, n, 0, "", true, 0});
        return;
    }
    reporter.setTotal(plan.totalBytes);
    // The total stays the number of paths sent, so failures of the plan are counted from the
    // start: 5 paths with 1 unresolved give total 5, failed 1 and 4 items to delete.
    FileOpOutcome out{op, 0, n, plan.failed, plan.firstFailure, false, 0};
    auto failedWith = [&](const Error& e) {
        ++out.failed;
        if (out.message.empty()) out.message = e.message();
    };
    for (size_t i = 0; i < plan.items.size(); ++i) {
        const DelItem& item = plan.items[i];
        if (h.token.canceled()) {
            out.canceled = true;
            break;
        }
        reporter.setContext(int64_t(i + 1), item.name);
        Status st;
        if (op == "delete") {
            reporter.beginCur(item.name, item.size);
            st = inUseBackoffRetry([&] { return moveToRecycleBin(item.path, item.size); });
            reporter.finishCur(item.size);
            if (!st && st.error().is(errNoRecycleBinTag)) {
                // The shell would delete it for good and call it recycled: the user decides.
                if (!askPermanentDelete(h.id, item, reasonOf(st.error()))) {
                    // A refusal can also come from a cancel while the question was open. The token
                    // tells the two apart: a cancel ends the run, a plain "no" skips this item
                    // only.
                    if (h.token.canceled()) {
                        out.canceled = true;
                        break;
                    }
                    ++out.skipped;
                    continue;
                }
                // The result goes through the same cancel, permission and failure checks below as
                // that of a purge.
                st = removeTree(item.path, &reporter, h.token);
            }
        } else {
            st = removeTree(item.path, &reporter, h.token);
        }
        // Tested before the other errors, so that a canceled item is not counted as failed.
        if (!st && st.error().is(errOpCanceled)) {
            out.canceled = true;
            break;
        }
        if (!st && isPermissionError(st.error())) {
            // This item and the ones after it go to an elevated run once the user agrees.
            std::vector<DelItem> remaining(plan.items.begin() + static_cast<ptrdiff_t>(i), plan.items.end());
            ElevatedOutcome e = handleElevationDelete({h.id, op, h.token, int64_t(i), n, &ops, elevatedChild_}, remaining,
                                                      reporter.doneBytes(), reporter.totalBytes());
            // The elevated run answers for all that was left, so its counts are added and the loop
            // ends. With 5 planned items and access denied at i = 2, items 2, 3 and 4 go over, and
            // the counts for items 0 and 1 stay as they are.
            out.done += e.done;
            out.failed += e.failed;
            if (out.message.empty()) out.message = e.message;
            out.canceled = out.canceled || e.cancelled;
            break;
        }
        if (!st) {
            failedWith(st.error());
            continue;
        }
        ++out.done;
        ops.emitProgress(h.id, out.done, n, item.name, op);
    }
    ops.emitDone(h.id, out);
}

// The returned id only says that the delete has begun; failures of single local items arrive later
// in the done event.
Result<int64_t> FileJobs::startDelete(const std::string& op, const std::vector<std::string>& sent) {
    const int64_t n = int64_t(sent.size());
    // Whatever the route and whatever then goes, nothing before a delete can be undone: the
    // barrier comes first, named by the paths sent.
    recordDeleteBarrier(op, n);
    std::vector<Location> paths = locationsOf(sent);
    auto owner = locations_->ownerOfList(paths, false);
    if (!owner) return fail(std::move(owner.error()));
    // Devices, WebDAV servers and plug-in locations delete through their owners.
    if (*owner) return (*owner)->remove(op, sent);
    FileOpHandle h = ops_->begin(op, n);
    // The task holds the owners it reports through for as long as it runs.
    runOnOwnThread([h, op, paths = std::move(paths), self = *this] mutable { self.runDelete(h, op, paths); });
    return h.id;
}

Result<int64_t> FileJobs::deleteItems(const std::vector<std::string>& paths) { return startDelete("delete", paths); }
Result<int64_t> FileJobs::purgeItems(const std::vector<std::string>& paths) { return startDelete("purge", paths); }

}  // namespace tarvok
