// The one-shot menu snapshots: the item list of a menu the page is showing, stored under a
// numeric id until the page names the entry the user chose, so the choice runs on exactly the
// list that was shown.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "menus/sysmenu_items.h"

namespace tarvok {

// One entry of a built system menu.
using SnapMenuItem = SysMenuItem;

// Where the page methods get their menus from: the merged item list of a file or folder menu
// (registry verbs first, then extension items), that of a folder's background, the registry
// verbs of a path alone (no caches), the system's own native menu and share dialog, and the
// emptying of the menu caches. A missing function gives an empty list (or does nothing).
struct MenuProviders {
    std::function<std::vector<SnapMenuItem>(const std::string& path)> forPath;
    std::function<std::vector<SnapMenuItem>(const std::string& folder)> forBackground;
    std::function<std::vector<SnapMenuItem>(const std::string& path)> registryOnly;
    std::function<Status(const std::string& path)> showNative;
    std::function<void()> invalidateCaches;
    std::function<Status(const std::string& path)> showShare;
};

struct MenuSnapshot {
    std::string path;  // the item, or the folder of a background menu
    bool background = false;
    std::vector<SnapMenuItem> items;
};

// Snapshots by id. Ids count up from 1 and are never reused; a table holding more than 32
// snapshots is emptied before the next is stored. take() removes what it answers, so of two
// invocations of one id exactly one finds the snapshot.
class MenuSnapshotTable {
public:
    static constexpr size_t kMaxKept = 32;
    int64_t store(MenuSnapshot snapshot);
    std::optional<MenuSnapshot> take(int64_t id);
    size_t size() const;

private:
    mutable std::mutex mutex_;
    int64_t lastId_ = 0;
    std::map<int64_t, MenuSnapshot> snapshots_;
};

// The page's view of a stored menu: {id, items (labels without accelerator marks), icons,
// subItems (a node per item, {"label":""} for an item without children)}.
nlohmann::ordered_json sysMenuJson(int64_t id, const std::vector<SnapMenuItem>& items);

}  // namespace tarvok
