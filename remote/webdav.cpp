#include "remote/webdav.h"

#include "base/text.h"

namespace tarvok {

const ErrorTag errRemoteUnavailableTag{"remoteUnavailable"};

namespace {
Error webdavUnavailable(const std::string& path) {
    return Error("WebDAV 位置的浏览功能尚未提供，无法打开：" + path, &errRemoteUnavailableTag);
}
}  // namespace

bool isWebDavPath(std::string_view path) { return trimView(path).starts_with("webdav://"); }

Result<std::vector<Entry>> webdavListDir(const std::string& path) { return fail(webdavUnavailable(path)); }

Result<FileProps> webdavProps(const std::string& path) { return fail(webdavUnavailable(path)); }

}  // namespace tarvok
