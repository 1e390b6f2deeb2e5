#include "remote/webdav_locations.h"

#include <thread>

#include "base/text.h"
#include "fs/fileop_state.h"

namespace tarvok {

namespace {
Error webdavUnavailable(const std::string& path) {
    return Error("WebDAV 位置的浏览功能尚未提供，无法打开：" + path, &errRemoteUnavailableTag);
}
}  // namespace

int64_t webdavTransferAsync(const std::string& kind, const std::vector<std::string>& paths, const std::string& dstDir) {
    std::string remote = isWebDavPath(dstDir) ? dstDir : (paths.empty() ? dstDir : paths.front());
    return startFailedFileOp(kind, static_cast<int64_t>(paths.size()), webdavUnavailable(remote).message());
}

Result<std::vector<Entry>> webdavListDir(const std::string& path) { return fail(webdavUnavailable(path)); }

Result<FileProps> webdavProps(const std::string& path) { return fail(webdavUnavailable(path)); }

}  // namespace tarvok
