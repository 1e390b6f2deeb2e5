// Shared pieces of the plug-in tests: plug-in folders written on disk, the fixture action program
// and plug-in folder sources that point at the test's own folders.
#pragma once
#include <string>

#include "plugins/plugin_folders.h"

namespace tarvok::test {

// The action program of the tests (tests/fixtures/actionfix).
std::string actionfixExe();

// Writes `json` as "plugin.json" of the sub-folder `folder` of `root` (created); its path.
std::string writePlugin(const std::string& root, const std::string& folder, const std::string& json);
// Writes a whole file (created with its folders).
void writeBytes(const std::string& path, const std::string& bytes);

// Plug-in folders whose built-in folder is `builtin` and whose folder mode is `mode`.
PluginFolders foldersOf(const std::string& builtin, const std::string& mode);

}  // namespace tarvok::test
