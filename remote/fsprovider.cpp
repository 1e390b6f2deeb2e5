#include "remote/fsprovider.h"

#include "remote/webdav.h"

namespace tarvok {

namespace {
Error providerUnavailable(const std::string& path) {
    return Error("插件文件系统位置的浏览功能尚未提供，无法打开：" + path, &errRemoteUnavailableTag);
}
}  // namespace

Result<std::vector<Entry>> extfsListDir(const std::string& path) { return fail(providerUnavailable(path)); }

Result<FileProps> extfsProps(const std::string& path) { return fail(providerUnavailable(path)); }

}  // namespace tarvok
