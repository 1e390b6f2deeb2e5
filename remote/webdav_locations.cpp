/*
 * Answers the location table's calls for WebDAV paths by handing them to one shared WebDavFiles,
 * or to WebDavTransfers for jobs over several items. Creating or renaming ends the undo history
 * only after the call succeeded, while a transfer ends it before its job starts. Image data and
 * shell thumbnails are answered with empty text. makeWebDavOwner builds the chain from the store
 * through the files to the owner.
 */
#include "remote/webdav_locations.h"

#include <fmt/format.h>

#include "base/paths.h"
#include "fs/undo.h"
#include "remote/webdav_names.h"
#include "shell/openpath_windows.h"

namespace tarvok {

// `files_` copies the pointer before `transfers_` takes it over. Members are initialised in
// declaration order, so `files_` must stay declared ahead of `transfers_` or it would end up null.
WebDavOwner::WebDavOwner(std::shared_ptr<WebDavFiles> files, std::shared_ptr<FileOpRegistry> ops,
                         std::shared_ptr<UndoHistory> undo, FileTypeIconOf typeIcon)
    : files_(files), typeIcon_(std::move(typeIcon)), transfers_(std::move(files), std::move(ops)), undo_(std::move(undo)) {}

// What changed on a server cannot be undone: the history ends there.
void WebDavOwner::barrier(const std::string& label) { undo_->barrier("remote", label, kRemoteUndoReason); }

Result<std::vector<Entry>> WebDavOwner::listDir(const std::string& path) { return files_->listDir(path); }
Result<FileProps> WebDavOwner::properties(const std::string& path) { return files_->props(path); }
// A stored tab's WebDAV path counts as existing: whether the server answers is the listing's to say.
bool WebDavOwner::exists(const std::string&) { return true; }
Status WebDavOwner::pinnable(const std::string& path) {
    auto parsed = files_->store().parsePath(path);
    if (!parsed) return fail(std::move(parsed.error()));
    if (!parsed->second.empty()) return fail("只能固定文件夹");
    return {};
}

Status WebDavOwner::openItem(const std::string& path) { return files_->openFile(path); }

Result<std::string> WebDavOwner::createFolder(const std::string& dir, const std::string& name) {
    auto made = files_->createFolder(dir, name);
    if (made) barrier("新建文件夹（WebDAV）");
    return made;
}

Result<std::string> WebDavOwner::createFile(const std::string& dir, const std::string& name) {
    auto made = files_->createFile(dir, name);
    if (made) barrier("新建文件（WebDAV）");
    return made;
}

Result<std::string> WebDavOwner::rename(const std::string& path, const std::string& newName) {
    auto renamed = files_->rename(path, newName);
    // A rename that gives back the path it was given counts as no change, so the undo history
    // stays usable.
    if (renamed && *renamed != path) barrier("重命名（WebDAV）");
    return renamed;
}

Result<std::string> WebDavOwner::icon(const std::string& path, int size, bool isDir) {
    return webdavIcon(path, size, isDir, typeIcon_);
}

Result<std::string> WebDavOwner::readBytes(const std::string& path, int64_t limit) {
    return files_->readBytes(path, limit);
}

Status WebDavOwner::writeText(const std::string& path, const std::string& content, const std::string& encoding) {
    return files_->writeText(path, content, encoding);
}

std::string WebDavOwner::imageDataURL(const std::string&) { return {}; }
std::string WebDavOwner::shellThumb(const std::string&, int) { return {}; }

Result<std::string> WebDavOwner::localCopy(const std::string& path) {
    auto t = files_->target(path);
    if (!t) return fail(t.error());
    return files_->download(*t);
}

int64_t WebDavOwner::transfer(const std::string& kind, const std::vector<Location>& paths, const Location& dstDir) {
    // The barrier comes first because the job's outcome is not known here, so a job that later
    // fails or is canceled has ended the history all the same. The number in the label counts the
    // chosen items, not the files inside folders.
    barrier(fmt::format("{} {} 项（WebDAV）", kind == "move" ? "移动" : "复制", paths.size()));
    return transfers_.transferAsync(kind, paths, dstDir);
}

Result<std::string> WebDavOwner::transferOne(const std::string&, const std::string& path, const std::string& dstDir) {
    return unsupportedTransferOne(path, dstDir);
}

int64_t WebDavOwner::remove(const std::string& op, const std::vector<std::string>& paths) {
    return transfers_.deleteAsync(op, paths);
}

LocationOwner makeWebDavOwner(std::shared_ptr<WebDavStore> store, std::shared_ptr<FileOpRegistry> ops,
                              std::shared_ptr<UndoHistory> undo, LocalOpener opener, FileTypeIconOf typeIcon) {
    auto cache = userCacheDir();
    // Without a user cache folder the root stays empty and the owner is still made.
    std::string root = cache ? joinPath(joinPath(*cache, kProductFolderName), "webdav-cache") : std::string();
    auto files = std::make_shared<WebDavFiles>(std::move(store), std::move(root), std::move(opener));
    return ownerOffering(
        std::make_shared<WebDavOwner>(std::move(files), std::move(ops), std::move(undo), std::move(typeIcon)));
}

}  // namespace tarvok
