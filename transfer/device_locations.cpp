/*
 * Adapts a shared `Devices` object to the listing, item, content and transfer interfaces that the
 * file system expects of a location owner. Most calls pass straight through, while the two
 * transfer calls also put a barrier in the shared undo history: the batch one before its job
 * starts, the single one after it has succeeded. Further down, one function wraps a `Devices`
 * object as an owner and another builds that object from default parts and the caller's own.
 */
#include "transfer/device_locations.h"

#include <fmt/format.h>

#include "base/text.h"
#include "fs/undo.h"
#include "transfer/mtpdev_windows.h"

namespace tarvok {

namespace {

class DeviceOwner final : public LocationListing, public LocationItems, public LocationContents, public LocationTransfers {
public:
    DeviceOwner(std::shared_ptr<Devices> d, std::shared_ptr<UndoHistory> undo) : d_(std::move(d)), undo_(std::move(undo)) {}

    Result<std::vector<Entry>> listDir(const std::string& path) override { return d_->listDir(path); }
    Result<FileProps> properties(const std::string& path) override { return d_->props(path, true); }
    // A device path names something while its device is connected.
    bool exists(const std::string& path) override {
        // Only the device's root is compared with the cached list, so any path below a connected
        // device answers true, even when no such file is there. An empty root means the path names
        // no device.
        const std::string root = mtpDeviceRootPath(path);
        if (root.empty()) return false;
        for (const auto& d : d_->devicesCached())
            if (iequalsAscii(d.path, root)) return true;
        return false;
    }
    Status openItem(const std::string& path) override { return d_->open(path); }
    Result<std::string> createFolder(const std::string& dir, const std::string& name) override {
        return d_->createFolder(dir, name);
    }
    Result<std::string> createFile(const std::string& dir, const std::string& name) override {
        return d_->createFile(dir, name);
    }
    Result<std::string> rename(const std::string& path, const std::string& newName) override {
        return d_->rename(path, newName);
    }
    Result<std::string> icon(const std::string& path, int size, bool isDir) override { return d_->icon(path, size, isDir); }
    Result<std::string> readBytes(const std::string& path, int64_t) override { return d_->readBytes(path); }
    // Text cannot be written to a device; every call fails before the text is looked at.
    Status writeText(const std::string& path, const std::string&, const std::string&) override {
        return fail(unsupportedAt(path));
    }
    std::string imageDataURL(const std::string&) override { return {}; }
    Result<std::string> localCopy(const std::string& path) override { return d_->cachedFile(path); }
    std::string shellThumb(const std::string& path, int size) override { return d_->thumb(path, size); }
    // What a copy or move with a device on either side changed cannot be undone: the history
    // ends there, as it does for a device's creates, renames and deletes.
    int64_t transfer(const std::string& kind, const std::vector<Location>& paths, const Location& dstDir) override {
        // The outcome is not known here, so the barrier goes in before the job starts and stays
        // when the job fails later. Otherwise an undo could step back past a transfer still under
        // way.
        undo_->barrier("remote", fmt::format("{} {} 项（便携设备）", kind == "move" ? "移动" : "复制", paths.size()),
                       kRemoteUndoReason);
        std::vector<std::string> sent;
        sent.reserve(paths.size());
        for (const auto& p : paths) sent.push_back(p.sent);
        return d_->transferAsync(kind, sent, dstDir.sent);
    }
    Result<std::string> transferOne(const std::string& kind, const std::string& path, const std::string& dstDir) override {
        auto done = d_->copyOrMoveOne(kind, path, dstDir);
        // A failed item leaves the history as it was. Any kind other than "move" is labelled a
        // copy.
        if (done) undo_->barrier("remote", kind == "move" ? "移动到/自便携设备" : "复制到/自便携设备", kRemoteUndoReason);
        return done;
    }
    // A device has no Recycle Bin: both kinds of delete remove for good.
    int64_t remove(const std::string&, const std::vector<std::string>& paths) override { return d_->deleteAsync(paths); }

private:
    std::shared_ptr<Devices> d_;
    std::shared_ptr<UndoHistory> undo_;
};

}  // namespace

LocationOwner makeDeviceOwner(std::shared_ptr<Devices> devices, std::shared_ptr<UndoHistory> undo) {
    return ownerOffering(std::make_shared<DeviceOwner>(std::move(devices), std::move(undo)));
}

std::shared_ptr<Devices> makeProgramDevices(std::shared_ptr<FileOpRegistry> fileOps,
                                            std::function<Status(const std::string& localPath)> opener,
                                            const std::function<void(DeviceDeps&)>& standIn) {
    DeviceDeps deps = defaultDeviceDeps();
    deps.fileOps = std::move(fileOps);
    deps.opener = std::move(opener);
    // This runs after the registry and the opener are set, so it sees them and can replace them
    // too; moved earlier, its choices for those two would be overwritten.
    if (standIn) standIn(deps);
    return std::make_shared<Devices>(std::move(deps));
}

}  // namespace tarvok
