#include "transfer/device_locations.h"

#include "base/text.h"
#include "transfer/mtpdev_windows.h"

namespace tarvok {

namespace {

class DeviceOwner final : public LocationListing, public LocationTransfers {
public:
    Result<std::vector<Entry>> listDir(const std::string& path) override { return mtpListDir(path); }
    Result<FileProps> properties(const std::string& path) override { return mtpPropsImpl(path, true); }
    // A device path names something while its device is connected.
    bool exists(const std::string& path) override {
        const std::string root = mtpDeviceRootPath(path);
        if (root.empty()) return false;
        for (const auto& d : mtpDevicesCached())
            if (iequalsAscii(d.path, root)) return true;
        return false;
    }
    int64_t transfer(const std::string& kind, const std::vector<std::string>& paths, const std::string& dstDir) override {
        return mtpTransferAsync(kind, paths, dstDir);
    }
    Result<std::string> transferOne(const std::string& kind, const std::string& path, const std::string& dstDir) override {
        return mtpCopyOrMoveOne(kind, path, dstDir);
    }
    int64_t remove(const std::string& op, const std::vector<std::string>& paths) override {
        return unsupportedRemove(op, paths);
    }
};

}  // namespace

LocationOwner deviceLocationOwner() { return ownerOffering(std::make_shared<DeviceOwner>()); }

}  // namespace tarvok
