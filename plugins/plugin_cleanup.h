// Removes the folders that succeeded merges no longer need (their backups) on a thread of its
// own, so that a merge returns as soon as the plug-in folder is final. A folder still queued, or
// half removed, when the owner ends stays on disk under its clean-up name: the next merge into a
// plug-in of that root, or the next start's sweep of the roots in use, hands it over again.
#pragma once
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fs/fileop_state.h"
#include "plugins/plugin_folders.h"

namespace tarvok {

// The clean-up folders that `root` holds (full paths).
std::vector<std::string> pluginCleanupFolders(const std::string& root);

class PluginCleanup {
public:
    PluginCleanup() = default;
    ~PluginCleanup() { stop(); }
    PluginCleanup(const PluginCleanup&) = delete;
    PluginCleanup& operator=(const PluginCleanup&) = delete;

    // Queues `folder` (a folder nothing needs any more) for removal; one already queued or being
    // removed is not queued twice.
    void remove(const std::string& folder);
    // Queues the clean-up folders left in the plug-in root `root`.
    void sweep(const std::string& root);
    // Sweeps a plug-in root in use once per run: the roots given at the start (the built-in and
    // the default one), and every other root the first time it is in use (a custom root is known
    // only from the page's calls). Roots met before the start are swept then; helper roles never
    // start it, and sweep nothing.
    void startSweeps(const std::vector<std::string>& roots);
    void rootInUse(const std::string& root);
    // Returns once nothing is queued or being removed.
    void waitIdle();
    // Ends the removals for good: the folder being removed is given up part-way, the queue
    // dropped, folders handed over later ignored; joins the thread.
    void stop();

private:
    void run();

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    std::set<std::string> known_;  // queued or being removed, lower-cased
    std::map<std::string, std::string> swept_;  // roots swept in this run (or due at the start), by lower-cased path
    bool sweeping_ = false;
    bool busy_ = false, stopping_ = false;
    CancelToken stop_ = CancelToken::make();
    std::thread thread_;  // started with the first folder
};

}  // namespace tarvok
