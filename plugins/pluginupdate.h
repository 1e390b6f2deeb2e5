// Plug-in updates: the check of the installed plug-ins against the plug-in index, and the update
// of one plug-in, in place when its folder is writable (provider processes stopped, package
// unpacked, id compared with the folder's own, merged with backups) or else through the program
// started elevated with "--apply-plugin-update", which verifies its own copy of the package.
#pragma once
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "plugins/pluginmarket.h"

namespace tarvok {

// Applies `package` to the existing plug-in folder `pluginDir` with a stage in `workDir`; the
// package's version. The package's id must be the folder's own (any case).
Result<std::string> applyPluginPackage(const std::string& package, const std::string& pluginDir,
                                       const std::string& workDir, const PluginMergeOps& ops);

struct PluginUpdaterDeps {
    PluginMarketDeps market;
    // Stops the file-system provider processes of a plug-in folder (by its name); how many.
    std::function<int(const std::string& folderName)> stopProviders;
    std::function<std::string()> now;  // local "YYYY-MM-DD HH:MM"
};

class PluginUpdater {
public:
    explicit PluginUpdater(PluginUpdaterDeps deps);
    Result<nlohmann::ordered_json> check(const std::string& customRoot);  // PluginUpdateResult
    Result<PluginUpdateOutcome> update(const std::string& id, const std::string& customRoot) const;

private:
    PluginUpdaterDeps d_;
    std::mutex checkMu_;  // one check at a time, for its whole run
};

// The local time as "YYYY-MM-DD HH:MM".
std::string localMinuteNow();

}  // namespace tarvok
