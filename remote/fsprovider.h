// Plug-in file-system locations ("extfs://" + plug-in folder + "/" + source
// [+ "/" + relative path]): the entry points the file system routes them to.
// The provider children are not built yet: listing and properties answer with
// `errRemoteUnavailable`.
#pragma once
#include <string>
#include <vector>

#include "base/error.h"
#include "fs/entry.h"

namespace tarvok {

Result<std::vector<Entry>> extfsListDir(const std::string& path);
Result<FileProps> extfsProps(const std::string& path);

}  // namespace tarvok
