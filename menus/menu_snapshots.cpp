/*
 * Keeps shown menus under rising ids behind one mutex and hands each out at most once.
 */
#include "menus/menu_snapshots.h"

namespace tarvok {

int64_t MenuSnapshotTable::store(MenuSnapshot snapshot) {
    std::lock_guard lock(mutex_);
    const int64_t id = ++lastId_;
    // Checked before the insert: with 32 kept, the next makes 33; the one after that clears the
    // table and is stored alone. The id count goes on regardless.
    if (snapshots_.size() > kMaxKept) snapshots_.clear();
    snapshots_.emplace(id, std::move(snapshot));
    return id;
}

std::optional<MenuSnapshot> MenuSnapshotTable::take(int64_t id) {
    std::lock_guard lock(mutex_);
    auto it = snapshots_.find(id);
    if (it == snapshots_.end()) return std::nullopt;
    MenuSnapshot s = std::move(it->second);
    snapshots_.erase(it);
    return s;
}

size_t MenuSnapshotTable::size() const {
    std::lock_guard lock(mutex_);
    return snapshots_.size();
}

nlohmann::ordered_json sysMenuJson(int64_t id, const std::vector<SnapMenuItem>& items) {
    return nlohmann::ordered_json(toJson(sysMenuOf(id, items)));
}

}  // namespace tarvok
