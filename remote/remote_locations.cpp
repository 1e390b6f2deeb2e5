/*
 * Connects the remote stores and the network browser to the location interfaces that the file
 * system calls. Plug-in paths go to the ExtFsStore, while the Network folder and bare servers turn
 * what the shared NetBrowser finds into directory entries. An owner class inherits just the
 * interfaces its kind of location supports, and the functions at the end wrap an instance with
 * ownerOffering(). Copies and deletions answer with a job id, so a refusal there is reported as a
 * failed job and not as a returned error. The WebDAV owner is built elsewhere and only passed
 * through here.
 */
#include "remote/remote_locations.h"

#include <winsock2.h>
#include <windows.h>

#include <fmt/format.h>

#include "fs/fileop_state.h"
#include "fs/itemprops_windows.h"
#include "fs/undo.h"
#include "remote/drives_windows.h"
#include "remote/extfsstore.h"
#include "remote/netenum_isolated_windows.h"
#include "remote/network_services.h"
#include "remote/webdav_locations.h"
#include "remote/webdavstore.h"

namespace tarvok {

namespace {

// Each place becomes a folder entry, since computers and shares are things to open. Fields other
// than name, path and isDir keep their defaults. The order of the places is kept, and an empty
// list gives an empty result.
std::vector<Entry> placesAsEntries(const std::vector<NetworkPlace>& places) {
    std::vector<Entry> out;
    out.reserve(places.size());
    for (const auto& p : places) {
        Entry e;
        e.name = p.name;
        e.path = p.path;
        e.isDir = true;
        out.push_back(std::move(e));
    }
    return out;
}

// "extfs://" paths: every part through the plug-in file systems' store. Items are copied out of and
// into plug-in locations; nothing is moved there or from there, and a copy between two plug-in
// locations is refused by the store.
class PluginLocationOwner final : public LocationListing, public LocationItems, public LocationContents,
                                  public LocationTransfers {
public:
    // The three objects are shared with the rest of the program: the store does the work, the
    // registry records refused jobs, and the undo history gets the barrier after a copy.
    PluginLocationOwner(std::shared_ptr<ExtFsStore> store, std::shared_ptr<FileOpRegistry> ops,
                        std::shared_ptr<UndoHistory> undo)
        : store_(std::move(store)), ops_(std::move(ops)), undo_(std::move(undo)) {}
    Result<std::vector<Entry>> listDir(const std::string& path) override { return store_->listDir(path); }
    Result<FileProps> properties(const std::string& path) override { return store_->props(path); }
    // Checks only that the path has the form of a plug-in path. The store is not asked, so a
    // well-formed path to an item that has gone still counts as existing.
    bool exists(const std::string& path) override { return bool(parseExtFsPath(path)); }
    Status openItem(const std::string& path) override { return store_->openFile(path); }
    Result<std::string> createFolder(const std::string& dir, const std::string& name) override {
        return store_->createFolder(dir, name);
    }
    Result<std::string> createFile(const std::string& dir, const std::string& name) override {
        return store_->createFile(dir, name);
    }
    Result<std::string> rename(const std::string& path, const std::string& newName) override {
        return store_->renameItem(path, newName);
    }
    Result<std::string> icon(const std::string& path, int size, bool isDir) override {
        return store_->icon(path, size, isDir);
    }
    Result<std::string> readBytes(const std::string& path, int64_t limit) override {
        // A limit of zero or less does not mean unlimited: it is replaced by 64 << 20 = 67108864
        // bytes (64 MiB). A positive limit is passed on as it is.
        return store_->readBytes(path, limit > 0 ? limit : int64_t(64) << 20);
    }
    // Text is never written back to a plug-in location; the arguments after the path are not
    // looked at.
    Status writeText(const std::string& path, const std::string&, const std::string&) override {
        return fail(unsupportedAt(path));
    }
    std::string imageDataURL(const std::string& path) override { return store_->imageDataURL(path); }
    // Extracts one item into the store's cache and answers the local path. The root of a location
    // is refused first, because it names no single item that could be extracted.
    Result<std::string> localCopy(const std::string& path) override {
        auto p = parseExtFsPath(path);
        if (!p) return fail(std::move(p.error()));
        if (p->isRoot()) return fail("目标是压缩包根");
        return store_->extractToCache(p->dirName, p->source, p->rel);
    }
    // An empty text means that there is no shell thumbnail for such a path.
    std::string shellThumb(const std::string&, int) override { return {}; }
    // What a copy into or out of a plug-in location changed cannot be undone: the history ends
    // there once the copy has started. A refused move changes nothing.
    int64_t transfer(const std::string& kind, const std::vector<Location>& paths, const Location& dstDir) override {
        // A refused move still gets a job id through startFailed(), so the caller follows it like
        // any other job and finds the error there. This return comes before the barrier, which
        // leaves the undo history usable.
        if (kind == "move")
            return ops_->startFailed("move", static_cast<int64_t>(paths.size()), errReadOnlyLocation.message());
        // The destination alone picks the direction: a plug-in destination means copying in,
        // anything else means copying out of the plug-in location.
        const int64_t id = dstDir.kind == LocationKind::ExtFs ? store_->copyInAsync(paths, dstDir)
                                                              : store_->copyOutAsync(paths, dstDir);
        undo_->barrier("remote", fmt::format("复制 {} 项（位置型插件）", paths.size()), kRemoteUndoReason);
        return id;
    }
    Result<std::string> transferOne(const std::string&, const std::string& path, const std::string& dstDir) override {
        return unsupportedTransferOne(path, dstDir);
    }
    // The whole list is checked before any job starts: when pathsWritable() refuses it, nothing is
    // deleted and the refusal becomes a failed job under the same operation name and item count.
    int64_t remove(const std::string& op, const std::vector<std::string>& paths) override {
        if (!store_->pathsWritable(paths))
            return ops_->startFailed(op, static_cast<int64_t>(paths.size()), errReadOnlyLocation.message());
        return store_->deleteAsync(op, paths);
    }

private:
    std::shared_ptr<ExtFsStore> store_;
    std::shared_ptr<FileOpRegistry> ops_;
    std::shared_ptr<UndoHistory> undo_;
};

// The Network folder lists its places; as a shell folder it has no properties here.
class NetworkFolderOwner final : public LocationListing {
public:
    explicit NetworkFolderOwner(std::shared_ptr<NetBrowser> browser) : browser_(std::move(browser)) {}
    // The path is ignored, as there is just one Network folder. An empty listing is a valid answer
    // here and not an error.
    Result<std::vector<Entry>> listDir(const std::string&) override { return placesAsEntries(browser_->merged()); }
    Result<FileProps> properties(const std::string& path) override { return fail(shellFolderRefusal(path)); }
    bool exists(const std::string&) override { return true; }

private:
    std::shared_ptr<NetBrowser> browser_;
};

// A bare server ("\\server") lists its shares; otherwise it is a UNC path like any other.
class ServerOwner final : public LocationListing {
public:
    explicit ServerOwner(std::shared_ptr<NetBrowser> browser) : browser_(std::move(browser)) {}
    // A failed enumeration is an error and not an empty folder, so a server that is offline can be
    // told from one without shares. The original error is kept as the cause inside the readable
    // message.
    Result<std::vector<Entry>> listDir(const std::string& server) override {
        auto shares = browser_->shares(server);
        if (!shares)
            return fail(Error::wrap("无法列出 " + server + " 的共享（离线、无权限或网络超时）", std::move(shares.error())));
        return placesAsEntries(*shares);
    }
    Result<FileProps> properties(const std::string& server) override { return localProperties(server); }
    bool exists(const std::string& server) override {
        // Asks the system itself and not the browser, so this call can wait on the network when
        // the server does not answer.
        return GetFileAttributesW(longPathW(server).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

private:
    std::shared_ptr<NetBrowser> browser_;
};

}  // namespace

// Forwards to the factory of the WebDAV owner, so that all the remote owners can be made through
// this one header.
LocationOwner webDavLocationOwner(std::shared_ptr<WebDavStore> store, std::shared_ptr<FileOpRegistry> ops,
                                  std::shared_ptr<UndoHistory> undo, LocalOpener opener, FileTypeIconOf typeIcon) {
    return makeWebDavOwner(std::move(store), std::move(ops), std::move(undo), std::move(opener), std::move(typeIcon));
}
LocationOwner pluginLocationOwner(std::shared_ptr<ExtFsStore> store, std::shared_ptr<FileOpRegistry> ops,
                                  std::shared_ptr<UndoHistory> undo) {
    return ownerOffering(std::make_shared<PluginLocationOwner>(std::move(store), std::move(ops), std::move(undo)));
}
// Takes only the browser out of the services, and the owner then shares in keeping it alive. The
// pointer is dereferenced at once, so `network` must not be null.
LocationOwner networkFolderOwner(std::shared_ptr<NetworkServices> network) {
    return ownerOffering(std::make_shared<NetworkFolderOwner>(network->browser));
}
// Given the same services as networkFolderOwner(), this owner works on the same browser object, so
// both locations share whatever state it holds.
LocationOwner serverOwner(std::shared_ptr<NetworkServices> network) {
    return ownerOffering(std::make_shared<ServerOwner>(network->browser));
}

}  // namespace tarvok
