// Extension items of a menu, cached by the classes probed and the file type: the probe child's
// answer for one file serves every other file of that type (labels that named the probed file
// renamed for the new one), a failed probe is logged once per key and cached empty, and a paced
// background warm-up fills the cache for the file types of a listed folder. The cache's lock is
// held only for map reads and writes, never during a probe.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "fs/entry.h"
#include "menus/comprobe_isolated_windows.h"
#include "menus/sysmenu_items.h"

namespace tarvok {

// "class,class|" + the lower-cased extension with its dot, or NUL + the lower-cased file name.
std::string comCacheKey(const std::vector<std::string>& classes, const std::string& path);
// Labels of cached items renamed from one file to another: the stem, then the whole name, each
// where it stands as a whole name (not inside a longer word); case significant.
std::vector<SysMenuItem> rewriteMenuBasenames(const std::vector<SysMenuItem>& items, const std::string& oldName,
                                              const std::string& newName);
// The menu items a probe answer gives: top-level items with a label that are flat or have an
// icon, every child with a label.
std::vector<SysMenuItem> comProbeItemsToMenu(const std::vector<ComProbeItem>& items);

// The extension items the program's menus show, listed by the probe children (none given: every
// probe fails, "COM 探测子进程未接入").
class ExtensionItemCache {
public:
    explicit ExtensionItemCache(std::shared_ptr<IsolatedComProbe> probe);

    // The extension items of the path's menu for these classes: cached, else probed and stored.
    // Never fails: a failed probe gives no items.
    std::vector<SysMenuItem> itemsFor(const std::vector<std::string>& classes, const std::string& path);
    // Whether the items of the path's type for these classes are cached.
    bool holds(const std::vector<std::string>& classes, const std::string& path);
    // The probe's own answer, not cached (the settings scenes list handlers with it).
    Result<std::vector<ComProbeItem>> probe(const std::vector<std::string>& classes, const std::string& path);
    // Logs a probe failure for a key once in the owner's life.
    void logProbeFailureOnce(const std::string& key, const Error& error);
    // Empties the cache (the logged-failure set stays).
    void clear();

private:
    struct Kept {
        std::vector<SysMenuItem> items;
        std::string srcBase;  // file name of the probed path
    };
    const std::shared_ptr<IsolatedComProbe> probe_;
    std::mutex mu_;
    std::map<std::string, Kept> kept_;
    std::set<std::string> loggedFailures_;
};

// What the warm-up waits with, asks the drag state and takes a file's class key from; an empty
// one is the real wait, no drag, and the registry's class key.
struct ComWarmUpHooks {
    std::function<void(std::chrono::milliseconds)> sleep;  // the task's own wait
    std::function<bool()> dragRecentlyActive;              // a drag out of the window runs or just ended
    std::function<std::string(const std::string& path)> classKey;  // the menu class key of a file
};

// The paced background warm-up of the extension-item cache, one per program (the root's).
class ComMenuWarmUp {
public:
    ComMenuWarmUp(std::shared_ptr<ExtensionItemCache> items, ComWarmUpHooks hooks);
    // Warms the cache for up to six new file types of a folder listing, paced; single flight.
    void warm(const std::vector<Entry>& entries);

private:
    std::shared_ptr<ExtensionItemCache> items_;
    ComWarmUpHooks hooks_;
    std::atomic<bool> running_{false};
};

}  // namespace tarvok
