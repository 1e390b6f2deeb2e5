// The plug-in folders: the built-in one ("plugins" beside the executable) and the custom one (the
// folder the page passes, else "plugins" in the user's "Tarvok" configuration folder), of which
// the folder mode of the settings makes exactly one active; the scan of the active folder's
// sub-folders for "plugin.json"; and the lookups of the other subsystems. Every call scans again,
// so a plug-in added, edited or removed on disk counts at the next call (the lookup of one
// folder reuses its parsed manifest only while the file keeps its size and last-write time).
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "plugins/manifest_memo.h"
#include "plugins/manifest.h"

namespace tarvok {

// The two values the folder choice depends on, given by the composition root.
struct PluginFolderSources {
    std::function<std::string()> builtinRoot;  // the built-in folder; empty when unknown
    std::function<std::string()> dirMode;      // the settings' folder mode: "custom" selects the custom folder
    // Told the active folder at every use (the program sweeps what merges left in a root it meets).
    std::function<void(const std::string& root)> rootInUse;
};

// The default custom folder: "plugins" in the "Tarvok" folder of the user configuration folder
// ("plugins" alone when that folder is unknown).
std::string actionDefaultRoot();
// The built-in folder of this executable: "plugins" beside it, empty when its path is unknown.
std::string exePluginRoot();

struct PluginRoots {
    std::string builtin, custom;
};

class PluginFolders {
public:
    explicit PluginFolders(PluginFolderSources sources);

    // Both candidates: the built-in folder and the custom one (the trimmed argument, or the
    // default custom folder when it is blank).
    PluginRoots roots(const std::string& customDir) const;
    // The built-in folder alone; cheaper than roots(""), which also looks up the user's
    // configuration folder for the default custom one.
    std::string builtinRoot() const;
    // The same with only the active one left non-empty.
    PluginRoots scanRoots(const std::string& customDir) const;
    // The active folder itself.
    std::string activeRoot(const std::string& customDir) const;

    // Every readable manifest with a plain id in the active folder: its sub-folders in ascending
    // byte order of their names (links are not followed); a later folder with the same id
    // replaces the content at the first one's position.
    std::vector<ActionManifest> scan(const std::string& customDir) const;
    std::vector<ActionManifest> actions(const std::string& customDir) const;
    std::vector<ActionManifest> themes(const std::string& customDir) const;
    std::vector<ActionManifest> previews(const std::string& customDir) const;

    // The first of the kind whose id equals `id` exactly; "动作插件不存在：%s" and
    // "插件预览提供者不存在：%s" otherwise.
    Result<ActionManifest> findAction(const std::string& id, const std::string& customDir) const;
    Result<ActionManifest> findPreview(const std::string& id, const std::string& customDir) const;
    // The action `id` read from its own sub-folder `dirName` of the active folder alone, as
    // findAction would find it there (the plug-in of an open page, looked up at every request
    // of the page); the whole scan when that folder no longer holds it.
    Result<ActionManifest> findActionIn(const std::string& dirName, const std::string& id,
                                        const std::string& customDir) const;

private:
    PluginFolderSources sources_;
    // Shared by copies: it only remembers files by path.
    std::shared_ptr<ManifestMemo> memo_ = std::make_shared<ManifestMemo>();
};

// The program's own folders that plug-in roots and plug-in folders hold for a while, named by
// these prefixes: a merge's backups (in the plug-in folder while it runs, moved into the root
// under the clean-up name once it succeeded, until they are removed) and the elevated apply
// child's copy of its package (in the root while the child runs). They may hold an old
// "plugin.json"; no scan or lookup takes them for plug-ins.
inline constexpr const char* kPluginBackupPrefix = ".tarvok-bak-";
inline constexpr const char* kPluginCleanupPrefix = ".tarvok-old-";
inline constexpr const char* kPluginApplyPrefix = ".tarvok-upd-";
bool isPluginWorkFolderName(std::string_view name);

// The sub-folders of `root` that are plain folders (not links) and not the program's own work
// folders, in ascending byte order of their names; an unreadable folder has none.
std::vector<std::string> pluginSubfolders(const std::string& root);

// Reads "plugin.json" of one plug-in folder (at most kManifestMaxBytes); any failure is an error.
inline constexpr size_t kManifestMaxBytes = 4u << 20;
Result<ActionManifest> readManifestIn(const std::string& pluginDir);

}  // namespace tarvok
