#include "menus/menu_snapshots.h"

namespace tarvok {

int64_t MenuSnapshotTable::store(MenuSnapshot snapshot) {
    std::lock_guard lock(mutex_);
    const int64_t id = ++lastId_;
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

MenuSnapshotTable& menuSnapshots() {
    static MenuSnapshotTable table;
    return table;
}

std::string menuLabelWithoutAccel(const std::string& label) {
    if (label.find('&') == std::string::npos) return label;
    std::string out;
    out.reserve(label.size());
    for (size_t i = 0; i < label.size(); ++i) {
        if (label[i] != '&') {
            out += label[i];
        } else if (i + 1 < label.size() && label[i + 1] == '&') {
            out += '&';
            ++i;
        }
    }
    return out;
}

namespace {

nlohmann::ordered_json nodeJson(const SnapMenuItem& item) {
    nlohmann::ordered_json node;
    node["label"] = menuLabelWithoutAccel(item.label);
    if (!item.icon.empty()) node["icon"] = item.icon;
    if (item.cmdId != 0) node["cmdId"] = item.cmdId;
    if (!item.children.empty()) {
        auto& kids = node["children"] = nlohmann::ordered_json::array();
        for (const auto& c : item.children) kids.push_back(nodeJson(c));
    }
    return node;
}

}  // namespace

nlohmann::ordered_json sysMenuJson(int64_t id, const std::vector<SnapMenuItem>& items) {
    nlohmann::ordered_json labels = nlohmann::ordered_json::array();
    nlohmann::ordered_json icons = nlohmann::ordered_json::array();
    nlohmann::ordered_json subs = nlohmann::ordered_json::array();
    for (const auto& item : items) {
        labels.push_back(menuLabelWithoutAccel(item.label));
        icons.push_back(item.icon);
        subs.push_back(item.children.empty() ? nlohmann::ordered_json{{"label", ""}} : nodeJson(item));
    }
    nlohmann::ordered_json out;
    out["id"] = id;
    out["items"] = std::move(labels);
    out["icons"] = std::move(icons);
    out["subItems"] = std::move(subs);
    return out;
}

}  // namespace tarvok
