#include "remote/remote_locations.h"

#include <winsock2.h>
#include <windows.h>

#include "fs/fileop_state.h"
#include "fs/itemprops_windows.h"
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

class PluginLocationOwner final : public LocationListing, public LocationTransfers {
public:
    Result<std::vector<Entry>> listDir(const std::string& path) override { return extfsListDir(path); }
    Result<FileProps> properties(const std::string& path) override { return extfsProps(path); }
    bool exists(const std::string&) override { return true; }
    // Plug-in locations are copied out of and into; nothing is moved there or from there.
    int64_t transfer(const std::string& kind, const std::vector<std::string>& paths, const std::string& dstDir) override {
        if (kind == "move")
            return startFailedFileOp("move", static_cast<int64_t>(paths.size()), errReadOnlyLocation.message());
        if (isExtFsPath(dstDir)) return extfsCopyInAsync(paths, dstDir);
        return extfsCopyOutAsync(paths, dstDir);
    }
    Result<std::string> transferOne(const std::string&, const std::string& path, const std::string& dstDir) override {
        return unsupportedTransferOne(path, dstDir);
    }
    int64_t remove(const std::string& op, const std::vector<std::string>& paths) override {
        return unsupportedRemove(op, paths);
    }
};

// The Network folder lists its places; as a shell folder it has no properties here.
class NetworkFolderOwner final : public LocationListing {
public:
    explicit NetworkFolderOwner(std::shared_ptr<NetBrowser> browser) : browser_(std::move(browser)) {}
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

LocationOwner webDavLocationOwner(std::shared_ptr<WebDavStore> store) { return makeWebDavOwner(std::move(store)); }
LocationOwner pluginLocationOwner() { return ownerOffering(std::make_shared<PluginLocationOwner>()); }
LocationOwner networkFolderOwner(std::shared_ptr<NetworkServices> network) {
    return ownerOffering(std::make_shared<NetworkFolderOwner>(network->browser));
}
LocationOwner serverOwner(std::shared_ptr<NetworkServices> network) {
    return ownerOffering(std::make_shared<ServerOwner>(network->browser));
}

}  // namespace tarvok
