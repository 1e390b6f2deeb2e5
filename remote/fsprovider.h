// Plug-in file-system locations ("extfs://" + plug-in folder + "/" + source
// [+ "/" + relative path]): the entry points the file system routes them to.
// The provider children are not built yet: listing and properties answer with
// `errRemoteUnavailable`, and transfers end with every item failed with its text.
#pragma once
#include <string>
#include <vector>

#include "base/error.h"
#include "fs/entry.h"

namespace tarvok {

Result<std::vector<Entry>> extfsListDir(const std::string& path);
Result<FileProps> extfsProps(const std::string& path);

// Copies plug-in-location items to a local folder, or local items into a plug-in location, as a
// registered "copy" operation of its own, on a task of its own; return the operation's id at once. When the provider
// cannot be reached before the first item, every item fails with that error's text.
int64_t extfsCopyOutAsync(const std::vector<std::string>& paths, const std::string& dstDir);
int64_t extfsCopyInAsync(const std::vector<std::string>& paths, const std::string& dstDir);

}  // namespace tarvok
