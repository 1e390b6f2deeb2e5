#include "transfer/mtpdev_windows.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "base/text.h"
#include "fs/fileop_state.h"

namespace tarvok {

const ErrorTag errDeviceUnavailableTag{"deviceUnavailable"};

namespace {
constexpr std::string_view kScheme = "mtp://";

Error deviceUnavailable(const std::string& path) {
    return Error("便携设备（MTP）的浏览功能尚未提供，无法打开：" + path, &errDeviceUnavailableTag);
}
}  // namespace

std::string mtpDeviceRootPath(std::string_view path) {
    if (!isMtpPath(path)) return {};
    std::string_view rest = trimView(path).substr(kScheme.size());
    std::string_view id = rest.substr(0, rest.find('/'));
    if (id.empty()) return {};
    return std::string(kScheme) + std::string(id) + "/";
}

// No device is connected while the device layer is not built: connected devices join this list
// (and so the drive list) when it lands.
std::vector<Drive> mtpDevicesCached() { return {}; }

int64_t mtpTransferAsync(const std::string& kind, const std::vector<std::string>& paths, const std::string& dstDir) {
    const std::string devicePath = isMtpPath(dstDir) ? dstDir : [&] {
        for (const auto& p : paths)
            if (isMtpPath(p)) return p;
        return dstDir;
    }();
    return startFailedFileOp(kind, static_cast<int64_t>(paths.size()), deviceUnavailable(devicePath).message());
}

Result<std::string> mtpCopyOrMoveOne(const std::string& /*kind*/, const std::string& path, const std::string& dstDir) {
    return fail(deviceUnavailable(isMtpPath(path) ? path : dstDir));
}

Result<std::vector<Entry>> mtpListDir(const std::string& path) { return fail(deviceUnavailable(path)); }

Result<FileProps> mtpPropsImpl(const std::string& path, bool /*countForHealth*/) {
    return fail(deviceUnavailable(path));
}

}  // namespace tarvok
