#include "remote/remote_locations.h"

#include <winsock2.h>
#include <windows.h>

#include "fs/fileop_state.h"
#include "fs/itemprops_windows.h"
#include "fs/location_owner.h"
#include "fs/pingroup.h"
#include "remote/drives_windows.h"
#include "remote/fsprovider.h"
#include "remote/netenum_isolated_windows.h"
#include "remote/network_services.h"
#include "remote/webdav_locations.h"
#include "remote/webdavstore.h"

namespace tarvok {

namespace {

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

// The file operations on "webdav://" paths come with the server store they resolve through.
class WebDavOwner final : public LocationOwner {
public:
    explicit WebDavOwner(std::shared_ptr<WebDavStore> store) : store_(std::move(store)) {}
    Result<std::vector<Entry>> listDir(const std::string& path) override { return webdavListDir(path); }
    Result<FileProps> properties(const std::string& path) override { return webdavProps(path); }
    int64_t transfer(const std::string& kind, const std::vector<std::string>& paths, const std::string& dstDir) override {
        return webdavTransferAsync(kind, paths, dstDir);
    }

private:
    std::shared_ptr<WebDavStore> store_;
};

class PluginLocationOwner final : public LocationOwner {
public:
    Result<std::vector<Entry>> listDir(const std::string& path) override { return extfsListDir(path); }
    Result<FileProps> properties(const std::string& path) override { return extfsProps(path); }
    // Plug-in locations are copied out of and into; nothing is moved there or from there.
    int64_t transfer(const std::string& kind, const std::vector<std::string>& paths, const std::string& dstDir) override {
        if (kind == "move")
            return startFailedFileOp("move", static_cast<int64_t>(paths.size()), errReadOnlyLocation.message());
        if (isExtFsPath(dstDir)) return extfsCopyInAsync(paths, dstDir);
        return extfsCopyOutAsync(paths, dstDir);
    }
};

// The Network folder lists its places; as a shell folder it has no properties here.
class NetworkFolderOwner final : public LocationOwner {
public:
    explicit NetworkFolderOwner(std::shared_ptr<NetBrowser> browser) : browser_(std::move(browser)) {}
    Result<std::vector<Entry>> listDir(const std::string&) override { return placesAsEntries(browser_->merged()); }
    Result<FileProps> properties(const std::string& path) override { return fail(shellFolderRefusal(path)); }

private:
    std::shared_ptr<NetBrowser> browser_;
};

// A bare server ("\\server") lists its shares; otherwise it is a UNC path like any other.
class ServerOwner final : public LocationOwner {
public:
    explicit ServerOwner(std::shared_ptr<NetBrowser> browser) : browser_(std::move(browser)) {}
    Result<std::vector<Entry>> listDir(const std::string& server) override {
        auto shares = browser_->shares(server);
        if (!shares)
            return fail(Error::wrap("无法列出 " + server + " 的共享（离线、无权限或网络超时）", std::move(shares.error())));
        return placesAsEntries(*shares);
    }
    Result<FileProps> properties(const std::string& server) override { return localProperties(server); }
    bool exists(const std::string& server) override {
        return GetFileAttributesW(longPathW(server).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

private:
    std::shared_ptr<NetBrowser> browser_;
};

}  // namespace

void registerRemoteLocations(std::shared_ptr<WebDavStore> webdav, std::shared_ptr<NetworkServices> network) {
    registerLocationOwner(LocationKind::WebDav, std::make_shared<WebDavOwner>(std::move(webdav)));
    registerLocationOwner(LocationKind::ExtFs, std::make_shared<PluginLocationOwner>());
    registerLocationOwner(LocationKind::NetworkFolder, std::make_shared<NetworkFolderOwner>(network->browser));
    registerLocationOwner(LocationKind::BareServer, std::make_shared<ServerOwner>(network->browser));
    installDriveLabelSource([](std::string_view letter) { return driveLabelFor(letter); });
}

}  // namespace tarvok
