/*
 * Writes plug-in folders and files for tests and builds folder sources that answer fixed strings.
 * writePlugin goes through writeBytes, which creates the missing parent folders first.
 */
#include "tests/plugins/plugin_test_support.h"

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "base/files.h"
#include "base/paths.h"

namespace tarvok::test {

std::string actionfixExe() { return joinPath(joinPath(exeDir(), "fixtures"), "actionfix.exe"); }

void writeBytes(const std::string& path, const std::string& bytes) {
    // A failed ASSERT_TRUE returns from writeBytes alone, so writePlugin still hands back the
    // folder's path afterwards.
    ASSERT_TRUE(createDirs(parentDir(path)));
    ASSERT_TRUE(writeFileAtomic(path, bytes)) << path;
}

std::string writePlugin(const std::string& root, const std::string& folder, const std::string& json) {
    const std::string dir = joinPath(root, folder);
    writeBytes(joinPath(dir, "plugin.json"), json);
    return dir;
}

PluginFolders foldersOf(const std::string& builtin, const std::string& mode) {
    return PluginFolders(PluginFolderSources{[builtin] { return builtin; }, [mode] { return mode; }});
}

}  // namespace tarvok::test
