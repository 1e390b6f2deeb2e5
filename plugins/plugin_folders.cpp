/*
 * Finds plug-ins by listing the sub-folders of one root and reading the "plugin.json" in each.
 * scanRoots picks that root, built-in or custom, from the configured mode and reports it as in
 * use; scans, lookups and activeRoot go through it, so they agree on where plug-ins live. The
 * lists by kind and the finders by id filter a fresh scan, while findActionIn first tries one
 * named folder through the memo and falls back to the scan.
 */
#include "plugins/plugin_folders.h"

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <map>

#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"

namespace tarvok {

// The result is never empty: with no config folder it is the relative "plugins", which resolves
// against the working directory.
std::string actionDefaultRoot() {
    auto config = userConfigDir();
    if (!config || config->empty()) return "plugins";
    return joinPath(joinPath(*config, "Tarvok"), "plugins");
}

std::string exePluginRoot() {
    const std::string dir = exeDir();
    return dir.empty() ? std::string() : joinPath(dir, "plugins");
}

PluginFolders::PluginFolders(PluginFolderSources sources) : sources_(std::move(sources)) {}

PluginRoots PluginFolders::roots(const std::string& customDir) const {
    PluginRoots r;
    r.builtin = builtinRoot();
    r.custom = trim(customDir);
    if (r.custom.empty()) r.custom = actionDefaultRoot();
    return r;
}

std::string PluginFolders::builtinRoot() const { return sources_.builtinRoot ? sources_.builtinRoot() : std::string(); }

PluginRoots PluginFolders::scanRoots(const std::string& customDir) const {
    PluginRoots r = roots(customDir);
    const std::string mode = sources_.dirMode ? sources_.dirMode() : std::string();
    // One root is cleared, so a scan covers a single root. A mode other than "custom", the empty
    // one included, picks the built-in root; if there is none, both are empty and nothing is
    // found.
    if (trimView(mode) == "custom") r.builtin.clear();
    else r.custom.clear();
    if (sources_.rootInUse) sources_.rootInUse(r.builtin.empty() ? r.custom : r.builtin);
    return r;
}

std::string PluginFolders::activeRoot(const std::string& customDir) const {
    PluginRoots r = scanRoots(customDir);
    return r.builtin.empty() ? r.custom : r.builtin;
}

bool isPluginWorkFolderName(std::string_view name) {
    for (std::string_view prefix : {kPluginBackupPrefix, kPluginCleanupPrefix, kPluginApplyPrefix})
        if (name.size() >= prefix.size() && iequalsAscii(name.substr(0, prefix.size()), prefix)) return true;
    return false;
}

std::vector<std::string> pluginSubfolders(const std::string& root) {
    std::vector<std::string> names;
    if (root.empty()) return names;
    WIN32_FIND_DATAW fd;
    UniqueFind find(FindFirstFileExW(toWide(joinPath(root, "*")).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!find) return names;
    do {
        // Reparse points such as links and junctions are passed over even when they lead to a
        // folder.
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        if (wcscmp(fd.cFileName, L".") == 0 || wcscmp(fd.cFileName, L"..") == 0) continue;
        std::string name = toUtf8(fd.cFileName);
        if (!isPluginWorkFolderName(name)) names.push_back(std::move(name));
    } while (FindNextFileW(find.get(), &fd));
    // The sorted order also decides which folder wins in scan when two share an id.
    std::sort(names.begin(), names.end());
    return names;
}

Result<ActionManifest> readManifestIn(const std::string& pluginDir) {
    auto bytes = readFileLimited(joinPath(pluginDir, "plugin.json"), kManifestMaxBytes);
    if (!bytes) return std::unexpected(bytes.error());
    return parseManifest(*bytes);
}

std::vector<ActionManifest> PluginFolders::scan(const std::string& customDir) const {
    const PluginRoots r = scanRoots(customDir);
    std::vector<ActionManifest> ordered;
    std::map<std::string, size_t> position;
    auto walk = [&](const std::string& root, const char* source) {
        for (const std::string& name : pluginSubfolders(root)) {
            const std::string dir = joinPath(root, name);
            auto m = readManifestIn(dir);
            if (!m || m->id.empty() || !plainPluginId(m->id)) continue;
            m->source = source;
            m->dir = dir;
            // A repeated id replaces the earlier manifest but keeps its place. Folders "a" (id
            // "x"), "b" (id "y") and "c" (id "x") give two entries: the "x" of "c", then the "y"
            // of "b".
            auto [it, added] = position.emplace(m->id, ordered.size());
            if (added) ordered.push_back(std::move(*m));
            else ordered[it->second] = std::move(*m);
        }
    };
    // The root that scanRoots cleared is empty and lists no folders, so its walk adds nothing.
    walk(r.builtin, "builtin");
    walk(r.custom, "custom");
    return ordered;
}

namespace {
std::vector<ActionManifest> keep(std::vector<ActionManifest> all, bool (*kind)(const ActionManifest&)) {
    std::erase_if(all, [&](const ActionManifest& m) { return !kind(m); });
    return all;
}
}  // namespace

std::vector<ActionManifest> PluginFolders::actions(const std::string& customDir) const {
    return keep(scan(customDir), isActionManifest);
}
std::vector<ActionManifest> PluginFolders::themes(const std::string& customDir) const {
    return keep(scan(customDir), isThemeManifest);
}
std::vector<ActionManifest> PluginFolders::previews(const std::string& customDir) const {
    return keep(scan(customDir), isPreviewManifest);
}

Result<ActionManifest> PluginFolders::findAction(const std::string& id, const std::string& customDir) const {
    // The loop keeps the returned list alive until it ends, so the match can be moved out instead
    // of copied.
    for (auto& m : actions(customDir))
        if (m.id == id) return std::move(m);
    return fail("动作插件不存在：" + id);
}

Result<ActionManifest> PluginFolders::findActionIn(const std::string& dirName, const std::string& id,
                                                   const std::string& customDir) const {
    const PluginRoots r = scanRoots(customDir);
    const bool builtin = !r.builtin.empty();
    const std::string root = builtin ? r.builtin : r.custom;
    // The name comes from the caller, not from a listing, so empty names, "." and "..", path
    // separators and merge work folders skip this shortcut and leave the answer to the scan.
    if (!root.empty() && !dirName.empty() && dirName != "." && dirName != ".." &&
        dirName.find_first_of("\\/") == std::string::npos && !isPluginWorkFolderName(dirName)) {
        const std::string dir = joinPath(root, dirName);
        const DWORD attrs = GetFileAttributesW(toWide(dir).c_str());
        // A plain folder only, as the scan takes them.
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
            auto m = memo_->read(dir);
            // The manifest must still carry the requested id and be an action; a folder that now
            // holds another plug-in sends the lookup to the full scan.
            if (m && m->id == id && plainPluginId(m->id) && isActionManifest(*m)) {
                // The memo stores manifests as readManifestIn gave them, so the source and folder
                // are filled in on the returned copy at each call.
                m->source = builtin ? "builtin" : "custom";
                m->dir = dir;
                return std::move(*m);
            }
        }
    }
    return findAction(id, customDir);
}

Result<ActionManifest> PluginFolders::findPreview(const std::string& id, const std::string& customDir) const {
    for (auto& m : previews(customDir))
        if (m.id == id) return std::move(m);
    return fail("插件预览提供者不存在：" + id);
}

}  // namespace tarvok
