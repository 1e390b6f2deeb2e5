// WebDAV locations ("webdav://" + server id + "/" + remote path): the entry
// points the file system routes WebDAV paths to. The WebDAV client is not built
// yet: the path test is final; listing and properties answer with
// `errRemoteUnavailable`, and transfers end with every item failed with its text.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/entry.h"
#include "fs/location_owner.h"  // errRemoteUnavailableTag, isWebDavPath

namespace tarvok {


Result<std::vector<Entry>> webdavListDir(const std::string& path);
Result<FileProps> webdavProps(const std::string& path);

// Copies or moves ("copy" or "move") items to or from a WebDAV server as a registered operation
// of its own, on a task of its own; returns the operation's id at once. When the server cannot be reached before the
// first item, every item fails with that error's text.
int64_t webdavTransferAsync(const std::string& kind, const std::vector<std::string>& paths, const std::string& dstDir);

}  // namespace tarvok
