// The program's self-update around the window shell's updater: one-time set-up, the check with
// its time limit and security mark, the download, moving the staged file into the program's
// update folder and the hand-off to the update helper.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/app_shell.h"
#include "base/error.h"
#include "base/event_emitter.h"
#include "webshell/method_table.h"
#include "webshell/updater.h"

namespace tarvok {

struct UpdateSettings {
    std::string version;
    std::string manifestUrl;                 // empty: no update server
    std::function<bool()> hostReady;         // the application exists
    webshell::UpdaterEvents events;          // the download's progress and verifying signals
    std::string stagingRoot;                 // empty: the temporary folder
    std::string updateFolder;                // empty: "update" in the program's user cache folder
    std::function<void()> quit;              // ends the program once the update helper has started
    std::string pluginIndexUrl;              // the plug-in index of the same server (shown with the version)
};

// A release is a security release when its metadata's "security" is true, a number other than 0,
// or a text that is "true" after trimming, in any letter case.
bool isSecurityRelease(const nlohmann::json& metadata);

// "YYYY-MM-DD HH:MM" in local time of Unix seconds.
std::string localMinuteText(int64_t unixSeconds);

class UpdateService {
public:
    explicit UpdateService(UpdateSettings settings);

    // Runs once; its error is kept and answered by every method afterwards.
    Status setup();
    Result<nlohmann::ordered_json> check();  // UpdateInfo
    Status download();
    // The hand-off: moves the package, starts the helper and quits the program.
    Status apply();
    // Moves a staged file into the update folder; the staged path itself when that fails.
    std::string relocateUpdatePayload(const std::string& staged);
    webshell::Updater* updater();
    const UpdateSettings& settings() const { return settings_; }

private:
    UpdateSettings settings_;
    std::once_flag once_;
    std::optional<Error> setupError_;
    std::unique_ptr<webshell::Updater> updater_;
    std::mutex checkMu_;  // the update-check lock: one check at a time
};

// The program's own service, from the build's version, against the update server at `server`
// (empty: none): its events go to `events`, the hand-off quits through `shell`.
std::shared_ptr<UpdateService> makeProgramUpdates(AppShell shell, std::shared_ptr<EventEmitter> events,
                                                  const std::string& server);

// GetBuildStamp, GetVersionInfo, CheckUpdate, DownloadUpdate, ApplyUpdate.
void bindUpdateMethods(webshell::MethodTable& table, std::shared_ptr<UpdateService> updates);
nlohmann::ordered_json versionInfo(const UpdateService& updates);

}  // namespace tarvok
