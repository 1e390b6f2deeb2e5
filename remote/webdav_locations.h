// The owner of "webdav://" paths in the file system's location table: every file entry point of
// the page reaches the WebDAV file operations (webdav_files, webdav_transfer) through it. Changes
// on a server are not undoable here: each records a barrier in the undo history.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "fs/location_owner.h"
#include "fs/undo.h"
#include "remote/webdav_files.h"
#include "remote/webdav_transfer.h"

namespace tarvok {

class WebDavOwner final : public LocationListing, public LocationItems, public LocationContents, public LocationTransfers {
public:
    // Its jobs are registered with `ops`; its changes end the history of `undo`. `typeIcon`: the
    // icons of files by their type (none: the stock document icon).
    WebDavOwner(std::shared_ptr<WebDavFiles> files, std::shared_ptr<FileOpRegistry> ops,
                std::shared_ptr<UndoHistory> undo, FileTypeIconOf typeIcon = {});

    Result<std::vector<Entry>> listDir(const std::string& path) override;
    Result<FileProps> properties(const std::string& path) override;
    bool exists(const std::string& path) override;
    // A server's root ("webdav://" + id + "/") of a stored server; a deeper path is refused.
    Status pinnable(const std::string& path) override;
    Status openItem(const std::string& path) override;
    Result<std::string> createFolder(const std::string& dir, const std::string& name) override;
    Result<std::string> createFile(const std::string& dir, const std::string& name) override;
    Result<std::string> rename(const std::string& path, const std::string& newName) override;
    Result<std::string> icon(const std::string& path, int size, bool isDir) override;
    Result<std::string> readBytes(const std::string& path, int64_t limit) override;
    Status writeText(const std::string& path, const std::string& content, const std::string& encoding) override;
    std::string imageDataURL(const std::string& path) override;
    Result<std::string> localCopy(const std::string& path) override;
    std::string shellThumb(const std::string& path, int size) override;
    int64_t transfer(const std::string& kind, const std::vector<Location>& paths, const Location& dstDir) override;
    Result<std::string> transferOne(const std::string& kind, const std::string& path, const std::string& dstDir) override;
    int64_t remove(const std::string& op, const std::vector<std::string>& paths) override;

    WebDavTransfers& transfers() { return transfers_; }

private:
    void barrier(const std::string& label);

    std::shared_ptr<WebDavFiles> files_;
    FileTypeIconOf typeIcon_;
    WebDavTransfers transfers_;
    std::shared_ptr<UndoHistory> undo_;
};

// The owner the program registers: the store's servers, local copies in "Corvane\webdav-cache"
// of the user cache folder, opened through `opener`, files shown with their type's icon; its jobs
// registered with `ops`, its changes ending the history of `undo`.
LocationOwner makeWebDavOwner(std::shared_ptr<WebDavStore> store, std::shared_ptr<FileOpRegistry> ops,
                              std::shared_ptr<UndoHistory> undo, LocalOpener opener, FileTypeIconOf typeIcon);

}  // namespace tarvok
