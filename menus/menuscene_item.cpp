/*
 * Turns scene entries into the JSON the settings page reads and names the registry roots an entry
 * was found under. The item and list overloads call each other, so nested submenus come out at any
 * depth.
 */
#include "menus/menuscene_item.h"

namespace tarvok {

nlohmann::ordered_json toJson(const MenuSceneItem& item) {
    nlohmann::ordered_json j;
    j["keyName"] = item.keyName;
    j["label"] = item.label;
    j["command"] = item.command;
    j["icon"] = item.icon;
    j["iconSpec"] = item.iconSpec;
    j["muiVerb"] = item.muiVerb;
    j["enabled"] = item.enabled;
    j["extended"] = item.extended;
    j["noWorkingDirectory"] = item.noWorkingDirectory;
    j["neverDefault"] = item.neverDefault;
    j["hasLUAshield"] = item.hasLUAshield;
    j["position"] = item.position;
    j["clsid"] = item.clsid;
    j["place"] = item.place;
    // Zero stands for "no command id", so the key is left out.
    if (item.cmdId != 0) j["cmdId"] = item.cmdId;
    if (!item.children.empty()) j["children"] = toJson(item.children);
    return j;
}

nlohmann::ordered_json toJson(const std::vector<MenuSceneItem>& items) {
    // Starts as an explicit array so that an empty list is sent as [] and not null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& i : items) list.push_back(toJson(i));
    return list;
}

std::string scenePlaceOf(bool user, bool machine) {
    if (user && machine) return kScenePlaceBoth;
    if (user) return kScenePlaceUser;
    if (machine) return kScenePlaceMachine;
    // Found under neither root: the place is empty.
    return {};
}

}  // namespace tarvok
