// The plug-in market: every entry of the plug-in index beside what is installed in the active
// plug-in folder (installed version, icon, status), and installing a plug-in from it: downloaded
// and verified, unpacked into a stage, its id checked, merged into a folder named by the id.
// An install never elevates: a root the user may not write fails, and what the failed install
// created goes again.
#pragma once
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/error.h"
#include "plugins/plugin_folders.h"
#include "plugins/plugin_index.h"
#include "plugins/plugin_package.h"

namespace tarvok {

struct InstalledPlugin {
    std::string id, name, version, type, source, dir;
};

struct PluginUpdateOutcome {
    std::string id, version;
    bool deferred = false;
    std::string message;
};
nlohmann::ordered_json outcomeJson(const PluginUpdateOutcome& o);

// Starts the program's own executable elevated with "--apply-plugin-update" and the given
// parameters; does not wait. The prompt's refusal carries errElevationCancelledTag.
using PluginElevatedStart =
    std::function<Status(const std::string& package, const std::string& folder, const std::string& parameters)>;

// The program's own start: the shell's execute call with "runas" and no error dialogs, the line
// "发起插件更新（提权）zip=%s dir=%s" through `log` first.
Status pluginApplyElevated(const std::string& package, const std::string& folder, const std::string& parameters,
                           const std::function<void(const std::string&)>& log);

// What the market and the updater are built from (the composition root makes one).
struct PluginMarketDeps {
    std::shared_ptr<const PluginFolders> folders;
    std::shared_ptr<const PluginIndexClient> index;
    PluginMergeOps mergeOps = defaultPluginMergeOps();
    // The update's road for a plug-in folder the user may not write (an install has none).
    std::function<bool(const std::string& folder)> writable;  // exeDirWritable
    PluginElevatedStart elevate;
};

// The plug-ins of the active folder, each id once: actions, codecs, file systems, themes, previews.
std::vector<InstalledPlugin> installedPlugins(const PluginFolders& folders, const std::string& customRoot);

// The installed copy's own icon as a data URL: a theme's "folder" slot (else "file", else the
// first slot), otherwise the manifest's icon declaration; empty when it has none.
std::string localPluginIcon(const std::string& pluginDir, const std::string& type);

// Unpacks `package` into a fresh stage folder in `workDir` (removed afterwards), reads its
// manifest, lets `accept` refuse it, and merges the stage over `pluginDir`; the package's version.
// The one road of an install and an update. A package that may come without a manifest (a codec
// plug-in's fallback decoder: its files alone) is merged as it is when it has none (version "").
enum class PkgManifest { Required, Optional };
Result<std::string> mergePluginPackage(const std::string& package, const std::string& pluginDir,
                                       const std::string& workDir, const PluginMergeOps& ops,
                                       const std::function<Status(const PluginPkgManifest&)>& accept,
                                       PkgManifest manifest = PkgManifest::Required);

// Unpacks `package` into a fresh stage in `workDir`, checks that its id is `requestedId` (any
// case) and merges it into `pluginDir`; the package's version.
Result<std::string> installPluginPackage(const std::string& package, const std::string& pluginDir,
                                         const std::string& requestedId, const std::string& workDir,
                                         const PluginMergeOps& ops);

// The child's parameters: "--apply-plugin-update <package hex> <folder hex> <sha256>".
std::string pluginApplyParameters(const std::string& package, const std::string& folder, const std::string& sha256);
// The elevated start's error text for a refusal and for any other failure.
Error pluginElevationError(const Error& e);

class PluginMarket {
public:
    explicit PluginMarket(PluginMarketDeps deps);
    Result<nlohmann::ordered_json> list(const std::string& customRoot) const;  // MarketListResult
    Result<PluginUpdateOutcome> install(const std::string& id, const std::string& customRoot) const;

private:
    Result<PluginUpdateOutcome> installIn(const std::string& id, const std::string& root, const std::string& customRoot) const;
    PluginMarketDeps d_;
};

// "需要 Tarvok %s 或更高（当前 %s）" when `minAppVersion` is above the application version.
std::string pluginBlockedReason(const std::string& minAppVersion, const std::string& appVersion);

}  // namespace tarvok
