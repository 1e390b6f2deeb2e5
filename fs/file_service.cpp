#include "fs/file_service.h"

#include <winsock2.h>
#include <windows.h>

#include "base/text.h"
#include "fs/itemprops_windows.h"
#include "fs/paths.h"
#include "remote/fsprovider.h"
#include "remote/networkplaces_windows.h"
#include "remote/webdav.h"
#include "transfer/mtpdev_windows.h"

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

// Shell namespace paths other than the Network folder are opened through the shell; they hold no
// files to list or examine here.
Error shellFolderRefusal(const std::string& path) {
    return Error("该位置是系统外壳文件夹，请通过外壳打开，不能在此列出或读取属性：" + path);
}

}  // namespace

Result<std::vector<Entry>> listDirObserved(const std::string& path, const ReadObserver& observer) {
    // Owners of remote and device paths get the path exactly as the page sent it.
    if (isMtpPath(path)) return mtpListDir(path);
    if (isWebDavPath(path)) return webdavListDir(path);
    if (isExtFsPath(path)) return extfsListDir(path);

    auto dir = resolvePath(path);
    if (!dir) return fail(std::move(dir.error()));
    if (isNetworkFolderPath(*dir)) return placesAsEntries(mergedNetworkDevices());
    if (isShellNamespacePath(*dir)) return fail(shellFolderRefusal(*dir));
    if (isBareUNCServer(*dir)) {
        auto shares = GetNetworkShares(*dir);
        if (!shares)
            return fail(Error::wrap("无法列出 " + *dir + " 的共享（离线、无权限或网络超时）", std::move(shares.error())));
        return placesAsEntries(*shares);
    }

    auto entries = readLocalDir(*dir, observer);
    if (!entries) return entries;
    sortEntries(*entries);
    return entries;
}

Result<std::vector<Entry>> ListDir(const std::string& path) { return listDirObserved(path, {}); }

nlohmann::ordered_json listingJson(std::vector<Entry>&& entries) {
    nlohmann::ordered_json::array_t items;
    items.reserve(entries.size());
    for (Entry& e : entries) {
        // The keys of to_json(Entry), in its order, appended to a record sized for them.
        nlohmann::ordered_json::object_t record;
        record.reserve(7);
        record.emplace_back("name", std::move(e.name));
        record.emplace_back("path", std::move(e.path));
        record.emplace_back("isDir", e.isDir);
        record.emplace_back("size", e.size);
        record.emplace_back("modified", e.modified);
        record.emplace_back("extension", std::move(e.extension));
        record.emplace_back("hidden", e.hidden);
        items.emplace_back(std::move(record));
    }
    return nlohmann::ordered_json(std::move(items));
}

Result<FileProps> GetProperties(const std::string& path) {
    if (isMtpPath(path)) return mtpPropsImpl(path, true);
    if (isWebDavPath(path)) return webdavProps(path);
    if (isExtFsPath(path)) return extfsProps(path);

    auto item = resolvePath(path);
    if (!item) return fail(std::move(item.error()));
    if (isShellNamespacePath(*item)) return fail(shellFolderRefusal(*item));
    return localProperties(*item);
}

std::string PathKind(const std::string& path) {
    std::string trimmed = trim(path);
    if (trimmed.empty() || isVirtualPath(trimmed)) return "dir";
    auto item = resolvePath(trimmed);
    if (!item) return "";
    DWORD a = GetFileAttributesW(longPathW(*item).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return "";
    return (a & FILE_ATTRIBUTE_DIRECTORY) ? "dir" : "file";
}

bool PathExists(const std::string& path) {
    std::string trimmed = trim(path);
    if (trimmed.empty()) return true;
    // "::{" class paths (the Network folder among them) are as virtual as "shell:::" ones: a tab
    // restored there must not be replaced by the home view.
    if (isShellNamespacePath(trimmed) || isWebDavPath(trimmed) || isExtFsPath(trimmed)) return true;
    if (isMtpPath(trimmed)) {
        std::string root = mtpDeviceRootPath(trimmed);
        if (root.empty()) return false;
        for (const auto& d : mtpDevicesCached())
            if (iequalsAscii(d.path, root)) return true;
        return false;
    }
    auto item = resolvePath(trimmed);
    if (!item) return false;
    return GetFileAttributesW(longPathW(*item).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace tarvok
