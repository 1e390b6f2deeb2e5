#include "fs/deleteop.h"

#include <winsock2.h>
#include <windows.h>

#include <fmt/format.h>

#include <thread>

#include "base/handles.h"
#include "base/own_thread.h"
#include "base/paths.h"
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

constexpr auto kDrainWait = std::chrono::seconds(5);


// Asks before an item goes for good where no Recycle Bin takes it.
bool askPermanentDelete(int64_t opId, const DelItem& item, const std::string& reason) {
    nlohmann::json payload = {{"opId", opId},       {"op", "delete"},          {"path", item.path},
                              {"name", item.name}, {"isDir", item.isDir},      {"size", item.size},
                              {"reason", reason},  {"message", "「" + item.name + "」无法移到回收站（" + reason +
                                                                   "），是否彻底删除？彻底删除后无法恢复。"}};
    return askContinue(kRecycleUnavailableEvent, "recycle", opId, payload);
}

// The undo history ends at a delete: nothing before it can be undone once items are gone.
void recordDeleteBarrier(const std::string& op, int64_t n) {
    if (op == "delete")
        undoBarrier("delete", fmt::format("移到回收站 {} 项", n), "删除不进撤销栈；文件已移到回收站，可在回收站里手动还原");
    else
        undoBarrier("purge", fmt::format("彻底删除 {} 项", n), "彻底删除不进撤销栈，也无法从回收站恢复");
}

std::string reasonOf(const Error& e) {
    const std::string& m = e.message();
    auto open = m.find("（"), close = m.find("）");
    if (open == std::string::npos || close == std::string::npos || close < open) return m;
    return m.substr(open + 3, close - open - 3);
}

}  // namespace

DeletePlan scanDeletePlan(const CancelToken& token, const std::vector<std::string>& paths) {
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
        auto path = resolveChangePath(raw);
        if (!path) {
            failed(path.error());
            continue;
        }
        if (isVirtualPath(*path)) {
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
        if (st->isDir && !st->isReparse) {
            auto size = treeSize(*path, WalkRoot::AsIs, token);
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

void runDeleteJob(const std::string& op, const std::vector<std::string>& paths) {
    runDeleteJob(beginFileOp(op, int64_t(paths.size())), op, paths);
}

void runDeleteJob(const FileOpHandle& h, const std::string& op, const std::vector<std::string>& paths) {
    const int64_t n = int64_t(paths.size());
    emitOpProgress(h.id, 0, n, "", op);
    if (!waitOpsDrained(h.id, kDrainWait)) {
        emitOpDone(h.id, {op, 0, n, 0, "有文件操作正在进行（这些文件可能正被占用），请先取消或等它结束后再删除", false, 0});
        return;
    }
    OpReporter reporter(h.id, op, n);
    markOpScanning(h.id, true);
    DeletePlan plan = scanDeletePlan(h.token, paths);
    if (plan.canceled) {
        emitOpDone(h.id, {op, 0, n, 0, "", true, 0});
        return;
    }
    reporter.setTotal(plan.totalBytes);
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
                    if (h.token.canceled()) {
                        out.canceled = true;
                        break;
                    }
                    ++out.skipped;
                    continue;
                }
                st = removeTree(item.path, &reporter, h.token);
            }
        } else {
            st = removeTree(item.path, &reporter, h.token);
        }
        if (!st && st.error().is(errOpCanceled)) {
            out.canceled = true;
            break;
        }
        if (!st && isPermissionError(st.error())) {
            // This item and the ones after it go to an elevated run once the user agrees.
            std::vector<DelItem> remaining(plan.items.begin() + static_cast<ptrdiff_t>(i), plan.items.end());
            ElevatedOutcome e = handleElevationDelete({h.id, op, h.token, int64_t(i), n}, remaining,
                                                      reporter.doneBytes(), reporter.totalBytes());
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
        emitOpProgress(h.id, out.done, n, item.name, op);
    }
    // Only what was deleted ends the undo history: a job that removed nothing leaves it as it was.
    if (out.done > 0) recordDeleteBarrier(op, out.done);
    emitOpDone(h.id, out);
}

namespace {

Result<int64_t> startDeleteJob(const std::string& op, std::vector<std::string> paths) {
    const int64_t n = int64_t(paths.size());
    auto owner = ownerOfList(paths, false);
    if (!owner) return fail(std::move(owner.error()));
    // Devices, WebDAV servers and plug-in locations delete through their owners, which report
    // nothing back here: their barrier names the paths handed over.
    if (*owner) {
        recordDeleteBarrier(op, n);
        return (*owner)->remove(op, paths);
    }
    FileOpHandle h = beginFileOp(op, n);
    runOnOwnThread([h, op, paths = std::move(paths)] { runDeleteJob(h, op, paths); });
    return h.id;
}

}  // namespace

Result<int64_t> DeleteItems(const std::vector<std::string>& paths) { return startDeleteJob("delete", paths); }
Result<int64_t> PurgeItems(const std::vector<std::string>& paths) { return startDeleteJob("purge", paths); }

}  // namespace tarvok
