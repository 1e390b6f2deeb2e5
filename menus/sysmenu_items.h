// The records menus travel in: one entry of a built menu (internal), and the page's view of an
// opened menu with its submenu nodes (sent as JSON).
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarvok {

// Kinds of a menu entry.
inline constexpr int kSysItemRegistryVerb = 0;   // a registry verb with a command line
inline constexpr int kSysItemExtension = 1;      // an item of a shell extension
inline constexpr int kSysItemCommandHandler = -1;  // a verb with only an ExplorerCommandHandler (listed, not run)

struct SysMenuItem {
    std::string label;    // as resolved; may hold "&" marks; a sub-verb's is "parent > own"
    int kind = kSysItemRegistryVerb;
    std::string command;  // the verb's command line exactly as stored (registry verbs only)
    std::string clsid;    // the handler that supplied an extension item; "" for the full system menu
    uint32_t cmdId = 0;   // an extension item's command identifier in the probe child's menu
    std::vector<SysMenuItem> children;  // submenu entries (extension items only)
    std::string icon;     // icon text: bare Base64 PNG or a data URL; "" for none
    bool elevate = false; // started as administrator
    bool flat = false;    // read from the full system menu rather than from one handler
};

// One submenu entry as the page sees it.
struct SysMenuNode {
    std::string label;  // accelerator marks removed
    std::string icon;
    uint32_t cmdId = 0;
    std::vector<SysMenuNode> children;
};

// One opened menu as the page sees it: parallel lists of labels, icons and submenu nodes.
struct SysMenu {
    int64_t id = 0;
    std::vector<std::string> items;
    std::vector<std::string> icons;
    std::vector<SysMenuNode> subItems;
};

// {"label"} always; "icon", "cmdId" and "children" only when not empty / not 0.
nlohmann::json toJson(const SysMenuNode& node);
nlohmann::json toJson(const SysMenu& menu);

// The page's view of a built item list under a snapshot id: labels and submenu labels without
// accelerator marks, an empty node for an item without children.
SysMenu sysMenuOf(int64_t id, const std::vector<SysMenuItem>& items);
SysMenuNode sysMenuNodeOf(const SysMenuItem& item);

}  // namespace tarvok
