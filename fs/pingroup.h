// Pins and pin groups of the sidebar, kept in "pins.json" in the program's
// configuration folder (productConfigDir): {pins: [{path, ts, ord, group}], groups: [{id, name, ord}]}
// (groups left out when there are none). The older form {pins: [path, ...]} is
// still read and is rewritten in the current form on the next change.
//
// Every change reads the whole document and writes it back; one lock is held
// over each of these read-modify-writes, and the document is replaced
// atomically, so concurrent page calls never lose a change and a write that is
// cut short never empties the pins.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/knownfolders_windows.h"

namespace tarvok {

inline constexpr int kMaxPinGroups = 16;
inline constexpr int kMaxPinGroupNameChars = 24;  // Unicode code points

struct PinEntry {
    std::string path;  // as pinned, trimmed of blanks
    int64_t ts = 0;    // time of pinning, Unix seconds (0 for pins of the older form)
    int64_t ord = 0;   // sort position, smaller first; may be negative
    std::string group;  // id of the group; empty for none

    bool operator==(const PinEntry&) const = default;
};

struct PinGroup {
    std::string id;  // "g" + creation time in Unix nanoseconds, base 36
    std::string name;
    int64_t ord = 0;

    bool operator==(const PinGroup&) const = default;
};

template <class Json>
void to_json(Json& j, const PinGroup& g) {
    j = Json::object();
    j["id"] = g.id;
    j["name"] = g.name;
    j["ord"] = g.ord;
}

struct PinsConfig {
    std::vector<PinEntry> pins;
    std::vector<PinGroup> groups;
};

// The document's path.
Result<std::string> pinsFile();
// The current form, else the older one; neither: "pins.json 格式无法识别". A missing file is a failure.
Result<PinsConfig> loadPinsConfig();
// The document as written (keys in record order, indented by two spaces).
std::string encodePinsConfig(const PinsConfig& config);
Result<PinsConfig> decodePinsConfig(const std::string& bytes);

// The sidebar's name of a pinned location. A drive is named by its volume label from the file
// system's links (without one, every drive is "本地磁盘").
std::string pinDisplayName(const std::string& path);
// Pin order: `ord` ascending, the later `ts` first on equal `ord`, stable otherwise.
void sortPins(std::vector<PinEntry>& pins);
// Ungrouped pins first, then each group's pins in the order the groups first occur, relative order
// kept; `ord` becomes 0, 1, 2, ...
void renumberPins(std::vector<PinEntry>& pins);

// ---- page methods --------------------------------------------------------------------------

std::vector<ShellItem> GetPinnedItems();
Status PinFolder(const std::string& path);
Status UnpinFolder(const std::string& path);
Status SetPinsOrder(const std::vector<std::string>& paths);
std::vector<PinGroup> GetPinGroups();
Result<std::string> CreatePinGroup(const std::string& name);
Status RenamePinGroup(const std::string& id, const std::string& name);
Status DeletePinGroup(const std::string& id);
Status MovePinToGroup(const std::string& path, const std::string& groupId);
Status SetPinGroupsOrder(const std::vector<std::string>& ids);

}  // namespace tarvok
