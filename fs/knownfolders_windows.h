// The user's standard folders with their Chinese display names (Desktop,
// Downloads, Documents, Pictures, Music, Videos and the Recycle Bin), which the
// sidebar lists above the pins.
#pragma once
#include <string>
#include <vector>

namespace tarvok {

// One item of the sidebar list: a standard folder (pinned false) or a pin.
struct ShellItem {
    std::string name;
    std::string path;
    bool pinned = false;
    std::string group;  // id of the pin's group; empty for none

    bool operator==(const ShellItem&) const = default;
};

template <class Json>
void to_json(Json& j, const ShellItem& s) {
    j = Json::object();
    j["name"] = s.name;
    j["path"] = s.path;
    j["pinned"] = s.pinned;
    if (!s.group.empty()) j["group"] = s.group;
}

// The standard folders in their fixed order. A folder the system names no path for is the home
// folder joined with its English name (created when missing); without a home folder it is left
// out. The Recycle Bin has no file-system path and is always "shell:::RecycleBinFolder".
std::vector<ShellItem> knownFolders();

}  // namespace tarvok
