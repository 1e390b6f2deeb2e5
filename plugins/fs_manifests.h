// The file-system plug-ins of the active plug-in folder, read afresh on every call (no cache): the
// sub-folders in name order whose "plugin.json" reads as a file-system plug-in.
#pragma once
#include <string>
#include <vector>

#include "base/error.h"
#include "plugins/plugin_folders.h"
#include "remote/fsprovider.h"

namespace tarvok {

std::vector<FsManifest> loadFsManifests(const PluginFolders& folders, const std::string& customDir);
// The plug-in of a folder name in the active folder for a blank custom folder;
// "文件系统插件不存在：%s" when there is none.
Result<FsManifest> extfsManifestFor(const PluginFolders& folders, const std::string& dirName);

}  // namespace tarvok
