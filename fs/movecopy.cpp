#include "fs/movecopy.h"

#include <winsock2.h>
#include <windows.h>

#include <vector>

#include "base/paths.h"
#include "fs/file_identity_windows.h"
#include "fs/fs_error.h"
#include "fs/paths.h"
#include "fs/tree_walk_windows.h"

namespace tarvok {

const ErrorTag errPartialCopyTag{"partialCopy"};

namespace {

Error partialCopyError(const std::vector<std::string>& failed, bool permDenied) {
    std::string joined;
    for (const auto& f : failed) {
        if (!joined.empty()) joined += "; ";
        joined += f;
    }
    return Error("部分文件复制失败（" + std::to_string(failed.size()) + " 项）：" + joined,
                 permDenied ? &errPermissionTag : &errPartialCopyTag);
}

DWORD attributesOf(const std::string& path) { return GetFileAttributesW(longPathW(path).c_str()); }

Status copyTree(const std::string& src, const std::string& target, IfTargetExists ifExists, ProgressSink* sink,
                const CancelToken& token) {
    std::vector<std::string> failed;
    bool permDenied = false;
    bool canceled = false;
    auto record = [&](const std::string& path, const Error& e) {
        failed.push_back(path + ": " + e.message());
        if (isPermissionError(e)) permDenied = true;
    };
    auto walked = walkTree(src, WalkRoot::FollowLink, token, [&](const WalkEntry& entry, const Error* error) {
        if (token.canceled()) {
            canceled = true;
            return WalkStep::Stop;
        }
        if (error) {
            record(entry.path, *error);
            return WalkStep::Continue;
        }
        const std::string dest = entry.rel == "." ? target : joinPath(target, entry.rel);
        if (entry.rel == "." || entry.isPlainDir()) {
            if (auto r = createDirs(dest); !r) record(dest, r.error());
            return WalkStep::Continue;
        }
        if (entry.isDir()) {  // a link to a folder: never followed inside a tree
            record(entry.path, Error("文件夹链接（联接点或符号链接）不会被复制"));
            return WalkStep::Continue;
        }
        auto r = copyFile(entry.path, dest, ifExists, sink, token);
        if (!r) {
            if (r.error().is(errOpCanceled)) {
                canceled = true;
                return WalkStep::Stop;
            }
            record(entry.path, r.error());
        }
        return WalkStep::Continue;
    });
    if (canceled || (!walked && walked.error().is(errOpCanceled))) return fail(errOpCanceled);
    if (!failed.empty()) return fail(partialCopyError(failed, permDenied));
    return {};
}

}  // namespace

Status copyItem(const std::string& src, const std::string& dstDir, const std::string& targetName,
                IfTargetExists ifExists, ProgressSink* sink, const CancelToken& token) {
    const std::string target = joinPath(dstDir, targetName);
    DWORD a = attributesOf(src);
    if (a == INVALID_FILE_ATTRIBUTES) return fail(fsLastError());
    // Examined following links: a link to a folder chosen by the user is copied as that folder.
    const bool isDir = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!isDir) return copyFile(src, target, ifExists, sink, token);

    if (auto r = refuseIntoItself(src, target, "复制"); !r) return r;
    DWORD t = attributesOf(target);
    if (t != INVALID_FILE_ATTRIBUTES) {
        if (ifExists == IfTargetExists::Fail) return fail(targetExistsError());
        if (!(t & FILE_ATTRIBUTE_DIRECTORY)) return fail(Error("目标位置已有同名文件，不能用文件夹替换：" + target));
    }
    return copyTree(src, target, ifExists, sink, token);
}

Status moveItem(const std::string& src, const std::string& dstDir, const std::string& targetName, int64_t size,
                IfTargetExists ifExists, ProgressSink* sink, const CancelToken& token) {
    const std::string target = joinPath(dstDir, targetName);
    DWORD a = attributesOf(src);
    if (a == INVALID_FILE_ATTRIBUTES) return fail(fsLastError());
    const bool isDir = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (isDir) {
        if (auto r = refuseIntoItself(src, target, "移动"); !r) return r;
    }
    const bool caseOnlyRename = textEqualsLoose(cleanPath(src), cleanPath(target));
    DWORD t = attributesOf(target);
    if (t != INVALID_FILE_ATTRIBUTES && !caseOnlyRename) {
        if (ifExists == IfTargetExists::Fail) return fail(targetExistsError());
        if (sameItem(src, target, Links::Follow))
            return fail(Error("源和目标是同一个项目，不能用它自己替换自己：" + target, &errSameFileTag));
    }

    // The rename replaces only what the user chose to replace.
    const DWORD flags = (ifExists == IfTargetExists::Replace && !caseOnlyRename) ? MOVEFILE_REPLACE_EXISTING : 0;
    if (MoveFileExW(longPathW(src).c_str(), longPathW(target).c_str(), flags)) {
        if (sink) sink->account(size);
        return {};
    }
    const DWORD code = GetLastError();
    if (token.canceled()) return fail(errOpCanceled);
    const bool otherVolume = code == ERROR_NOT_SAME_DEVICE;
    const bool mergeIntoFolder = isDir && ifExists == IfTargetExists::Replace && t != INVALID_FILE_ATTRIBUTES &&
                                 (t & FILE_ATTRIBUTE_DIRECTORY);
    if (!otherVolume && !mergeIntoFolder) {
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return fail(targetExistsError());
        return fail(fsError(code));
    }
    if (auto r = copyItem(src, dstDir, targetName, ifExists, sink, token); !r) return r;
    return removeTree(src);
}

Result<int64_t> totalSizeOf(const std::string& path, const CancelToken& token) {
    return treeSize(path, WalkRoot::FollowLink, token);
}

}  // namespace tarvok
