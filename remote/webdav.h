// WebDAV locations ("webdav://" + server id + "/" + remote path): the entry
// points the file system routes WebDAV paths to. The WebDAV client is not built
// yet: the path test is final; listing and properties answer with
// `errRemoteUnavailable`.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/entry.h"

namespace tarvok {

extern const ErrorTag errRemoteUnavailableTag;  // shared by the remote location entry points

// True when the path, trimmed of blanks, begins with "webdav://" (letter case counts).
bool isWebDavPath(std::string_view path);

Result<std::vector<Entry>> webdavListDir(const std::string& path);
Result<FileProps> webdavProps(const std::string& path);

}  // namespace tarvok
