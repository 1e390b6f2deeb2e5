// Removes the folders that succeeded merges no longer need (their backups) on a thread of its
// own, so that a merge returns as soon as the plug-in folder is final. A folder still queued, or
// half removed, when the owner ends stays on disk under its clean-up name: the next merge into a
// plug-in of that root, or the next start's sweep, hands it over again.
#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fs/fileop_state.h"

namespace tarvok {

// The name prefix of a committed merge's backup folder, moved into the plug-in root.
inline constexpr const char* kPluginCleanupPrefix = ".tarvok-old-";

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
    bool busy_ = false, stopping_ = false;
    CancelToken stop_ = CancelToken::make();
    std::thread thread_;  // started with the first folder
};

}  // namespace tarvok
