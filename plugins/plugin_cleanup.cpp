/*
 * One worker thread takes folders from a queue and deletes them one at a time. `mu_` guards the
 * queue and the flags and is let go while a tree is being deleted, so callers wait for
 * bookkeeping, not for the disk. Sweeps find leftover folders by their name prefix and feed them
 * to the same queue.
 */
#include "plugins/plugin_cleanup.h"

#include <windows.h>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/listing_windows.h"
#include "fs/paths.h"
#include "fs/tree_walk_windows.h"
#include "plugins/plugin_index.h"

namespace tarvok {

std::vector<std::string> pluginCleanupFolders(const std::string& root) {
    std::vector<std::string> out;
    if (root.empty()) return out;
    WIN32_FIND_DATAW fd;
    UniqueFind find(FindFirstFileExW(longPathW(joinPath(root, std::string(kPluginCleanupPrefix) + "*")).c_str(),
                                     FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0));
    if (!find) return out;
    do {
        if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            out.push_back(joinPath(root, toUtf8(fd.cFileName)));
    } while (FindNextFileW(find.get(), &fd));
    return out;
}

void PluginCleanup::stop() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        queue_.clear();
    }
    // The flag set above keeps remove from starting a new thread, and the cancel cuts short a
    // removal under way. The join runs without the lock, which the worker needs in order to
    // finish.
    stop_.cancel();
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PluginCleanup::remove(const std::string& folder) {
    std::lock_guard lock(mu_);
    if (stopping_ || !known_.insert(lowerName(cleanPath(folder))).second) return;
    queue_.push_back(folder);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    cv_.notify_all();
}

void PluginCleanup::sweep(const std::string& root) {
    for (const auto& folder : pluginCleanupFolders(root)) remove(folder);
}

void PluginCleanup::startSweeps(const std::vector<std::string>& roots) {
    std::vector<std::string> due;
    {
        std::lock_guard lock(mu_);
        if (sweeping_ || stopping_) return;
        sweeping_ = true;
        for (const auto& root : roots)
            if (!root.empty()) swept_.emplace(lowerName(cleanPath(root)), root);
        for (const auto& [key, root] : swept_) due.push_back(root);
    }
    // Done after the lock is released, because sweep calls remove, which takes the same lock.
    for (const auto& root : due) sweep(root);
}

void PluginCleanup::rootInUse(const std::string& root) {
    if (root.empty()) return;
    {
        std::lock_guard lock(mu_);
        // Before startSweeps the root is only noted down, for that call to sweep.
        if (!swept_.emplace(lowerName(cleanPath(root)), root).second || !sweeping_) return;
    }
    sweep(root);
}

void PluginCleanup::waitIdle() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return stopping_ || (queue_.empty() && !busy_); });
}

void PluginCleanup::run() {
    std::unique_lock lock(mu_);
    for (;;) {
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        const std::string folder = std::move(queue_.front());
        queue_.pop_front();
        // Set before the lock is released, so waitIdle does not take the empty queue for idle.
        busy_ = true;
        lock.unlock();
        if (auto s = removeTree(folder, nullptr, stop_); !s && !stop_.canceled())
            pluginLog("[pluginupdate] 备份目录清理失败（无害，下次合并或启动时再清理）：" + s.error().message());
        lock.lock();
        busy_ = false;
        // Forgotten even after a failure, so a later sweep can queue the folder again.
        known_.erase(lowerName(cleanPath(folder)));
        cv_.notify_all();
    }
}

}  // namespace tarvok
