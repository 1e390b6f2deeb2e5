/*
 * Converts built menu entries to the page's records, and those records to JSON, recursing through
 * submenus. Accelerator marks are removed in the first step, so `toJson` writes labels as they
 * stand.
 */
#include "menus/sysmenu_items.h"

#include "menus/menu_labels.h"

namespace tarvok {

nlohmann::json toJson(const SysMenuNode& node) {
    nlohmann::json j = {{"label", node.label}};
    if (!node.icon.empty()) j["icon"] = node.icon;
    if (node.cmdId != 0) j["cmdId"] = node.cmdId;
    if (!node.children.empty()) {
        nlohmann::json kids = nlohmann::json::array();
        for (const auto& c : node.children) kids.push_back(toJson(c));
        j["children"] = std::move(kids);
    }
    return j;
}

nlohmann::json toJson(const SysMenu& menu) {
    // Starts as an array so that a menu without items gives `[]` rather than null.
    nlohmann::json subs = nlohmann::json::array();
    for (const auto& n : menu.subItems) subs.push_back(toJson(n));
    return {{"id", menu.id}, {"items", menu.items}, {"icons", menu.icons}, {"subItems", std::move(subs)}};
}

SysMenuNode sysMenuNodeOf(const SysMenuItem& item) {
    SysMenuNode node{stripMenuAccel(item.label), item.icon, item.cmdId, {}};
    for (const auto& c : item.children) node.children.push_back(sysMenuNodeOf(c));
    return node;
}

SysMenu sysMenuOf(int64_t id, const std::vector<SysMenuItem>& items) {
    SysMenu menu;
    menu.id = id;
    for (const auto& item : items) {
        menu.items.push_back(stripMenuAccel(item.label));
        menu.icons.push_back(item.icon);
        // Every item takes a slot, keeping the three lists aligned by index; one without children
        // becomes `{"label": ""}` in the JSON.
        menu.subItems.push_back(item.children.empty() ? SysMenuNode{} : sysMenuNodeOf(item));
    }
    return menu;
}

}  // namespace tarvok
