/*
 * Changes one item at a time and records the change for undo. A create or rename first offers the
 * path to the owner of its location; when no owner takes it, the path is resolved as a local one,
 * the new name is validated, and the system call is made. Deletion has no owner route and goes
 * straight to the local checks. The code here touches the undo history only after a change has
 * succeeded, so a failed call adds nothing to it.
 */
#include "fs/itemops.h"

#include <winsock2.h>
#include <windows.h>

#include <optional>

#include <fmt/format.h>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/file_identity_windows.h"
#include "fs/inuse_retry.h"
#include "fs/itemstat_windows.h"
#include "fs/location_owner.h"
#include "fs/names.h"
#include "fs/fs_error.h"
#include "fs/paths.h"
#include "fs/recyclebin_windows.h"
#include "fs/rename_windows.h"
#include "fs/undo.h"

namespace tarvok {

namespace {

// Device, WebDAV, plug-in-location and shell paths are not local: their owners change them.
Status refuseVirtual(const std::string& path) {
    if (isVirtualPath(path)) return fail("该位置不支持此操作（设备、WebDAV 与位置型插件的文件操作由各自的模块提供）：" + path);
    return {};
}

// A create or rename on a device, WebDAV or plug-in-location path goes to the path's owner;
// nullopt for local paths. What changed on a device or in a plug-in location cannot be undone: the
// history ends there with the barrier `deviceLabel` or `pluginLabel` names (the WebDAV owner ends
// it itself).
template <class Fn>
std::optional<Result<std::string>> ownersChange(const LocationOwners& owners, UndoHistory& undo, const std::string& path,
                                                const char* deviceLabel, const char* pluginLabel,
                                                Fn fn) {
    if (!isVirtualPath(path)) return std::nullopt;
    auto owned = owners.ownerOfPath(path);
    if (!owned) return Result<std::string>(fail(std::move(owned.error())));
    // No owner and no error: the caller goes on to its local route, where refuseVirtual turns the
    // path down.
    if (!owned->owner) return std::nullopt;
    Result<std::string> r = fn(*owned->owner->items, owned->path);
    // Only a success sets the barrier; after a failed change the earlier steps stay undoable.
    if (r && owned->kind == LocationKind::Device) undo.barrier("remote", deviceLabel, kRemoteUndoReason);
    if (r && owned->kind == LocationKind::ExtFs) undo.barrier("remote", pluginLabel, kRemoteUndoReason);
    return r;
}

Result<std::string> localDir(const std::string& dir) {
    if (auto st = refuseVirtual(dir); !st) return fail(st.error());
    return resolveChangePath(dir);
}

}  // namespace

Result<std::string> CreateFolder(const LocationOwners& owners, UndoHistory& undo, const std::string& parentDir,
                                 const std::string& name) {
    if (auto r = ownersChange(owners, undo, parentDir, "新建文件夹（便携设备）", "新建文件夹（位置型插件）",
                              [&](LocationItems& o, const std::string& p) { return o.createFolder(p, name); }))
        return *r;
    auto dir = localDir(parentDir);
    if (!dir) return dir;
    auto n = validateName(name);
    if (!n) return n;
    std::string target = joinPath(*dir, *n);
    if (itemExists(target)) return fail("已存在同名项目");
    if (!CreateDirectoryW(longPathW(target).c_str(), nullptr)) {
        // The check above and the creation are separate steps, so another program can take the
        // name in between; both cases get the same message.
        if (GetLastError() == ERROR_ALREADY_EXISTS) return fail("已存在同名项目");
        return fail(lastFileError("无法新建文件夹 " + *n));
    }
    undo.recordCreated("newfolder", "新建文件夹 " + *n, {target}, {*dir});
    return target;
}

Result<std::string> CreateFileItem(const LocationOwners& owners, UndoHistory& undo, const std::string& parentDir,
                                   const std::string& name) {
    if (auto r = ownersChange(owners, undo, parentDir, "新建文件（便携设备）", "新建文件（位置型插件）",
                              [&](LocationItems& o, const std::string& p) { return o.createFile(p, name); }))
        return *r;
    auto dir = localDir(parentDir);
    if (!dir) return dir;
    auto n = validateName(name);
    if (!n) return n;
    std::string chosen = *n;
    // Create-new only: a name taken between the check and the creation gets the next free name,
    // never the existing file opened and emptied.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The first try keeps the wanted name when it is free. Each later try starts again from
        // the wanted name, not from the last choice, so numbers do not pile up; after 16 tries the
        // call gives up.
        if (attempt > 0 || itemExists(joinPath(*dir, chosen))) {
            auto free = uniqueTargetName(*dir, *n);
            if (!free) return fail(free.error());
            chosen = *free;
        }
        std::string target = joinPath(*dir, chosen);
        // Share mode 0 keeps others from opening the new file until the handle is closed below.
        UniqueFile h(CreateFileW(longPathW(target).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h) {
            DWORD code = GetLastError();
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
            return fail(fileError("无法新建文件 " + chosen, code));
        }
        // Closed before the change is recorded, so a failing close is reported and leaves no undo
        // entry.
        if (!h.close()) return fail(lastFileError("无法新建文件 " + chosen));
        undo.recordCreated("newfile", "新建文件 " + chosen, {target}, {*dir});
        return target;
    }
    return fail("无法新建文件 " + *n + "：可用的名称不断被占用");
}

Result<std::string> RenameItem(const LocationOwners& owners, UndoHistory& undo, const std::string& path,
                               const std::string& newName) {
    if (auto r = ownersChange(owners, undo, path, "重命名（便携设备）", "重命名（FTP 等位置型插件）",
                              [&](LocationItems& o, const std::string& p) { return o.rename(p, newName); }))
        return *r;
    if (auto st = refuseVirtual(path); !st) return fail(st.error());
    auto from = resolveChangePath(path);
    if (!from) return from;
    auto n = validateName(newName);
    if (!n) return n;
    const std::string dir = parentDir(*from);
    const std::string target = joinPath(dir, *n);
    if (target == *from) return target;
    // Renaming a.txt to A.txt can find the item itself under the target name, so the existence
    // test must not refuse it; sameItem also covers two spellings that differ as text but lead to
    // one item.
    const bool same = textEqualsLoose(*from, target) || sameItem(*from, target, Links::NoFollow);
    if (!same && itemExists(target)) return fail("已存在同名项目");
    Status st = renameVerified(*from, target);
    if (!st) {
        if (!same) return fail(st.error());
        // A change of letter case the system refused directly: through a temporary name.
        std::string tmp = joinPath(dir, *n + ".tarvok-ren");
        // With the new name A.txt this tries A.txt.tarvok-ren, then A.txt.tarvok-ren2,
        // A.txt.tarvok-ren3 and so on until one is free.
        for (int m = 2; itemExists(tmp); ++m) tmp = joinPath(dir, fmt::format("{}.tarvok-ren{}", *n, m));
        // The item still has its old name here, so the error of the direct rename is what the
        // caller sees.
        if (!renameVerified(*from, tmp)) return fail(st.error());
        // If the second step fails, the item sits under the temporary name: a move back to the old
        // name is tried, and the second step's error is returned.
        if (Status second = renameVerified(tmp, target); !second) {
            (void)renameVerified(tmp, *from);
            return fail(second.error());
        }
    }
    undo.recordRename("rename", "重命名 " + *n, {{target, *from}}, {dir});
    return target;
}

Status DeleteItem(UndoHistory& undo, const std::string& path) {
    if (auto st = refuseVirtual(path); !st) return st;
    auto item = resolveChangePath(path);
    if (!item) return fail(item.error());
    auto st = statNoFollow(*item);
    if (!st) return fail(st.error());
    if (st->isDir && isDriveRoot(*item)) return fail("不能删除驱动器根目录");
    // The retries sleep on the calling thread, so a held item can delay the answer by about a
    // second.
    if (Status rb = inUseBackoffRetry([&] { return moveToRecycleBin(*item); }); !rb) return rb;
    undo.barrier("delete", "移到回收站 " + baseName(*item), "删除不进撤销栈；文件已移到回收站，可在回收站里手动还原");
    return {};
}

}  // namespace tarvok
