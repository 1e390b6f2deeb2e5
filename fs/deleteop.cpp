#include "fs/deleteop.h"

#include <winsock2.h>
#include <windows.h>

#include <fmt/format.h>

#include <thread>

#include "base/handles.h"
#include "base/paths.h"
#include "fs/inuse_retry.h"
#include "fs/itemstat_windows.h"
#include "fs/location_owner.h"
#include "fs/oserror_windows.h"
#include "fs/paths.h"
#include "fs/pendingask.h"
#include "fs/recyclebin_windows.h"
#include "fs/remove_link_windows.h"
#include "fs/treewalk_windows.h"
#include "fs/undo.h"

namespace tarvok {

namespace {

constexpr auto kDrainWait = std::chrono::seconds(5);

// Removes one entry: a file (its read-only attribute cleared when that is the only obstacle), an
// empty folder, or a link of any kind as the link itself. Checked on disk afterwards.
Status removeEntry(const std::string& path, unsigned long attrs) {
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return removeLink(path);
    const std::wstring w = longPathW(path);
    const bool dirLike = attrs & FILE_ATTRIBUTE_DIRECTORY;
    auto attempt = [&]() -> bool { return dirLike ? RemoveDirectoryW(w.c_str()) : DeleteFileW(w.c_str()); };
    if (!attempt()) {
        DWORD code = GetLastError();
        if (code == ERROR_ACCESS_DENIED && (attrs & FILE_ATTRIBUTE_READONLY)) {
            SetFileAttributesW(w.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
            if (!attempt()) {
                code = GetLastError();
                SetFileAttributesW(w.c_str(), attrs);
                return fail(fileError("无法删除 " + path, code));
            }
        } else {
            return fail(fileError("无法删除 " + path, code));
        }
    }
    if (itemExists(path)) return fail("删除未生效：系统报告已完成，但 " + path + " 仍在原处");
    return {};
}

struct PartialFailures {
    std::vector<std::string> failed;
    bool permDenied = false;
    void add(const std::string& path, const Error& e) {
        failed.push_back(path + ": " + e.message());
        permDenied = permDenied || isPermissionErr(e);
    }
    Error error() const {
        std::string joined;
        for (const auto& f : failed) joined += (joined.empty() ? "" : "; ") + f;
        std::string text = fmt::format("部分条目删除失败（{} 项）：{}", failed.size(), joined);
        return permDenied ? Error(text, &errPermissionTag) : Error(text);
    }
};

std::string relativeTo(const std::string& root, const std::string& path) {
    if (path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0) return path.substr(root.size() + 1);
    return baseName(path);
}

// Asks before an item goes for good where no Recycle Bin takes it.
bool askPermanentDelete(int64_t opId, const DelItem& item, const std::string& reason) {
    nlohmann::json payload = {{"opId", opId},       {"op", "delete"},          {"path", item.path},
                              {"name", item.name}, {"isDir", item.isDir},      {"size", item.size},
                              {"reason", reason},  {"message", "「" + item.name + "」无法移到回收站（" + reason +
                                                                   "），是否彻底删除？彻底删除后无法恢复。"}};
    return askContinue(kRecycleUnavailableEvent, "recycle", opId, payload);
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
        if (st->isDir && isDriveRoot(*path)) continue;
        DelItem item{*path, baseName(*path), st->size, st->isDir};
        if (st->isDir && !st->isReparse) {
            int64_t sum = 0;
            bool stopped = !walkLocalTree(*path, [&](const TreeEntry& w) {
                if (token.canceled()) return false;
                if (!w.error && !w.isDir) sum += w.size;
                return true;
            });
            if (stopped) {
                plan.canceled = true;
                return plan;
            }
            item.size = sum;
        }
        plan.totalBytes += item.size;
        plan.items.push_back(std::move(item));
    }
    return plan;
}

Status purgeTree(const std::string& path, ProgressSink* sink, const CancelToken& token) {
    auto st = statNoFollow(path);
    if (!st) return fail(st.error());
    if (!st->isDir || st->isReparse) {
        if (token.canceled()) return fail(errOpCanceled);
        if (sink) sink->beginCur(baseName(path), st->size);
        Status removed = inUseBackoffRetry([&] { return removeEntry(path, st->attributes); });
        if (sink) sink->finishCur(st->size);
        return removed;
    }
    PartialFailures failures;
    std::vector<std::string> folders;
    bool canceled = false;
    walkLocalTree(path, [&](const TreeEntry& e) {
        if (token.canceled()) {
            canceled = true;
            return false;
        }
        if (e.error) {
            failures.add(e.path, *e.error);
            return true;
        }
        if (e.isDir) {
            folders.push_back(e.path);
            return true;
        }
        if (sink) sink->beginCur(relativeTo(path, e.path), e.size);
        Status removed = inUseBackoffRetry([&] { return removeEntry(e.path, e.attributes); });
        if (sink) sink->finishCur(e.size);
        if (!removed) failures.add(e.path, removed.error());
        return true;
    });
    if (canceled) return fail(errOpCanceled);
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        if (token.canceled()) return fail(errOpCanceled);
        auto attrs = GetFileAttributesW(longPathW(*it).c_str());
        if (Status removed = removeEntry(*it, attrs == INVALID_FILE_ATTRIBUTES ? FILE_ATTRIBUTE_DIRECTORY : attrs);
            !removed)
            failures.add(*it, removed.error());
    }
    if (failures.failed.empty()) return {};
    return fail(failures.error());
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
                st = purgeTree(item.path, &reporter, h.token);
            }
        } else {
            st = purgeTree(item.path, &reporter, h.token);
        }
        if (!st && st.error().is(errOpCanceled)) {
            out.canceled = true;
            break;
        }
        if (!st) {
            failedWith(st.error());
            continue;
        }
        ++out.done;
        emitOpProgress(h.id, out.done, n, item.name, op);
    }
    emitOpDone(h.id, out);
}

namespace {

Result<int64_t> startDeleteJob(const std::string& op, std::vector<std::string> paths) {
    const int64_t n = int64_t(paths.size());
    auto owner = ownerOfList(paths, false);
    if (!owner) return fail(std::move(owner.error()));
    if (op == "delete")
        undoBarrier("delete", fmt::format("移到回收站 {} 项", n), "删除不进撤销栈；文件已移到回收站，可在回收站里手动还原");
    else
        undoBarrier("purge", fmt::format("彻底删除 {} 项", n), "彻底删除不进撤销栈，也无法从回收站恢复");
    // Devices, WebDAV servers and plug-in locations delete through their owners.
    if (*owner) return (*owner)->remove(op, paths);
    FileOpHandle h = beginFileOp(op, n);
    std::thread([h, op, paths = std::move(paths)] { runDeleteJob(h, op, paths); }).detach();
    return h.id;
}

}  // namespace

Result<int64_t> DeleteItems(const std::vector<std::string>& paths) { return startDeleteJob("delete", paths); }
Result<int64_t> PurgeItems(const std::vector<std::string>& paths) { return startDeleteJob("purge", paths); }

}  // namespace tarvok
