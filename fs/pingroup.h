// Pins and pin groups of the sidebar, kept in "pins.json" in the program's
// configuration folder (productConfigDir): {pins: [{path, ts, ord, group}], groups: [{id, name, ord}]}
// (groups left out when there are none). The older form {pins: [path, ...]} is
// still read and is rewritten in the current form on the next change.
//
// Every change reads the whole document and writes it back; the store's one
// lock is held over each of these read-modify-writes, and the document is
// replaced atomically, so concurrent page calls never lose a change and a write
// that is cut short never empties the pins. The program's root makes the one store.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/knownfolders_windows.h"
#include "fs/location_owner.h"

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

// The document's path in the program's configuration folder.
Result<std::string> pinsFile();
// The document as written (keys in record order, indented by two spaces).
std::string encodePinsConfig(const PinsConfig& config);
// The current form, else the older one; neither: "pins.json 格式无法识别".
Result<PinsConfig> decodePinsConfig(const std::string& bytes);

// A drive's volume label by its letter ("C"); empty for none.
using DriveLabel = std::function<std::string(std::string_view letter)>;

// The sidebar's name of a pinned location. A drive is named by its volume label from `label`
// (without one, every drive is "本地磁盘").
std::string pinDisplayName(const std::string& path, const DriveLabel& label = {});
// Pin order: `ord` ascending, the later `ts` first on equal `ord`, stable otherwise.
void sortPins(std::vector<PinEntry>& pins);
// Ungrouped pins first, then each group's pins in the order the groups first occur, relative order
// kept; `ord` becomes 0, 1, 2, ...
void renumberPins(std::vector<PinEntry>& pins);

// The pins of one document.
class PinStore {
public:
    // The document is `file` (its error: every call fails with it); a path that is not a local
    // folder is pinnable as its owner in `locations` says; drives are named by `label`.
    PinStore(Result<std::string> file, std::shared_ptr<const LocationOwners> locations, DriveLabel label = {});
    PinStore(const PinStore&) = delete;
    PinStore& operator=(const PinStore&) = delete;

    // The document as it stands; a missing file is a failure.
    Result<PinsConfig> load() const;

    // ---- page methods ------------------------------------------------------------------------

    std::vector<ShellItem> pinnedItems();  // GetPinnedItems
    Status pin(const std::string& path);   // PinFolder
    Status unpin(const std::string& path);  // UnpinFolder
    Status setOrder(const std::vector<std::string>& paths);  // SetPinsOrder
    std::vector<PinGroup> groups();  // GetPinGroups
    Result<std::string> createGroup(const std::string& name);  // CreatePinGroup
    Status renameGroup(const std::string& id, const std::string& name);  // RenamePinGroup
    Status deleteGroup(const std::string& id);  // DeletePinGroup
    Status moveToGroup(const std::string& path, const std::string& groupId);  // MovePinToGroup
    Status setGroupsOrder(const std::vector<std::string>& ids);  // SetPinGroupsOrder

private:
    Result<PinsConfig> loadOrEmpty() const;
    Status save(const PinsConfig& config) const;

    const Result<std::string> file_;
    const std::shared_ptr<const LocationOwners> locations_;
    const DriveLabel label_;
    std::mutex mu_;  // one lock over every read-modify-write of the document
};

}  // namespace tarvok
