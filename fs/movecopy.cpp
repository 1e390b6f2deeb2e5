#include "fs/movecopy.h"

#include <winsock2.h>
#include <windows.h>

#include <vector>

#include "base/paths.h"
#include "fs/file_identity_windows.h"
#include "fs/fs_error.h"
#include "fs/paths.h"
#include "fs/remove_link_windows.h"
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

// Makes the folder `dest` of a tree copy. True when this copy made it; false when a folder of that
// name was there already (it is merged into).
Result<bool> makeFolder(const std::string& dest, bool isRoot) {
    if (CreateDirectoryW(longPathW(dest).c_str(), nullptr)) return true;
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS) {
        const DWORD a = attributesOf(dest);
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return false;
    }
    // Only the root may lack its parents (a target folder that does not exist yet); inside the
    // tree, the walk made every parent before its contents.
    if (code == ERROR_PATH_NOT_FOUND && isRoot) {
        if (auto r = createDirs(dest); !r) return fail(std::move(r.error()));
        return true;
    }
    return fail(fsError(code));
}

Status copyTree(const std::string& src, const std::string& target, IfTargetExists ifExists, ProgressSink* sink,
                const CancelToken& token) {
    std::vector<std::string> failed;
    bool permDenied = false;
    bool canceled = false;
    auto record = [&](const std::string& path, const Error& e) {
        failed.push_back(path + ": " + e.message());
        if (isPermissionError(e)) permDenied = true;
    };
    // The folders this copy made, in walk order: they get their sources' times and attributes once
    // everything inside them is there. A folder merged into keeps its own.
    std::vector<std::pair<std::string, std::string>> madeFolders;
    auto walked = walkTree(src, WalkRoot::FollowLink, token, [&](const WalkEntry& entry, const Error* error) {
        if (token.canceled()) {
            canceled = true;
            return WalkStep::Stop;
        }
        if (error) {
            record(entry.path, *error);
            return WalkStep::Continue;
        }
        const bool isRoot = entry.rel == ".";
        const std::string dest = isRoot ? target : joinPath(target, entry.rel);
        if (isRoot || entry.isPlainDir()) {
            auto made = makeFolder(dest, isRoot);
            if (!made)
                record(dest, made.error());
            else if (*made)
                madeFolders.emplace_back(entry.path, dest);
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
    // Innermost first, so that no folder's time is set before its sub-folders are finished.
    for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it)
        if (auto r = keepFolderTimeAndAttributes(it->first, it->second); !r) record(it->second, r.error());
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
    // A rename would move what such a link points to, and a copy to another volume could not
    // remove the link afterwards: nothing moves.
    if (Status own = refuseLinkMove(src, "移动"); !own) return own;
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
