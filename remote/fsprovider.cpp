#include "remote/fsprovider.h"

#include <thread>

#include "fs/fileop_state.h"
#include "fs/location_owner.h"

namespace tarvok {

namespace {
Error providerUnavailable(const std::string& path) {
    return Error("插件文件系统位置的浏览功能尚未提供，无法打开：" + path, &errRemoteUnavailableTag);
}
}  // namespace

namespace {
int64_t failTransfer(const std::string& location, size_t count) {
    return startFailedFileOp("copy", static_cast<int64_t>(count), providerUnavailable(location).message());
}
}  // namespace

int64_t extfsCopyOutAsync(const std::vector<std::string>& paths, const std::string& /*dstDir*/) {
    return failTransfer(paths.empty() ? std::string() : paths.front(), paths.size());
}
int64_t extfsCopyInAsync(const std::vector<std::string>& paths, const std::string& dstDir) {
    return failTransfer(dstDir, paths.size());
}

Result<std::vector<Entry>> extfsListDir(const std::string& path) { return fail(providerUnavailable(path)); }

Result<FileProps> extfsProps(const std::string& path) { return fail(providerUnavailable(path)); }

}  // namespace tarvok
