/*
 * Scans one plug-in root for file-system plug-ins and picks one by folder name. The lookup runs
 * the whole scan again, so it sees the folder as it is now.
 */
#include "plugins/fs_manifests.h"

#include "base/paths.h"

namespace tarvok {

std::vector<FsManifest> loadFsManifests(const PluginFolders& folders, const std::string& customDir) {
    const PluginRoots roots = folders.scanRoots(customDir);
    // A built-in root wins whenever the scan roots name one; the custom root counts only without
    // it. The two are never merged.
    const bool builtin = !roots.builtin.empty();
    const std::string root = builtin ? roots.builtin : roots.custom;
    std::vector<FsManifest> out;
    if (root.empty()) return out;
    for (const std::string& name : pluginSubfolders(root)) {
        const std::string dir = joinPath(root, name);
        auto m = readManifestIn(dir);
        if (!m) continue;
        if (auto fs = fsManifestFromDoc(m->doc, builtin ? "builtin" : "custom", dir)) out.push_back(std::move(*fs));
    }
    return out;
}

Result<FsManifest> extfsManifestFor(const PluginFolders& folders, const std::string& dirName) {
    // The list is a temporary that lives until the loop ends, so the match can be moved out of it.
    for (auto& m : loadFsManifests(folders, ""))
        if (m.dirName == dirName) return std::move(m);
    return fail("文件系统插件不存在：" + dirName);
}

}  // namespace tarvok
