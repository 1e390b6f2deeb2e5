// One entry of a menu scene as the right-click settings page sees it: a registry verb of the
// scene's class, a shell-extension handler registered for the scene, or a submenu entry of such a
// handler. Sent as JSON with every key present except "cmdId" and "children" when 0 / empty.
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarvok {

// Where an entry lives: under the current user's classes, the machine's, or both.
inline constexpr const char* kScenePlaceUser = "user";
inline constexpr const char* kScenePlaceMachine = "machine";
inline constexpr const char* kScenePlaceBoth = "both";

struct MenuSceneItem {
    std::string keyName;  // verb key name; "shellex:" + class + ":" + handler key; "comcmd:" + id
    std::string label;
    std::string command;
    std::string icon;
    std::string iconSpec;
    std::string muiVerb;
    bool enabled = true;
    bool extended = false;
    bool noWorkingDirectory = false;
    bool neverDefault = false;
    bool hasLUAshield = false;
    std::string position;  // "top", "bottom" or ""
    std::string clsid;
    std::string place;     // kScenePlace*; "" for submenu entries
    uint32_t cmdId = 0;
    std::vector<MenuSceneItem> children;
};

nlohmann::ordered_json toJson(const MenuSceneItem& item);
nlohmann::ordered_json toJson(const std::vector<MenuSceneItem>& items);

// The place of something found under the user's root (`user`) and/or the machine's (`machine`).
std::string scenePlaceOf(bool user, bool machine);

}  // namespace tarvok
