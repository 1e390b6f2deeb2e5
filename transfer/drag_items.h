// The items handed to other programs by the hand-built data object: one `DragItem` per path, or
// with folders expanded into the files they hold (each named by its path relative to the dragged
// folder's parent, parts joined with a backslash). Device paths take their information from the
// device object the caller hands over (none: device paths fail as not connected); other virtual
// paths cannot be expanded.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarvok {

class Devices;

struct DragItem {
    std::string path;
    std::string name;   // display name, or the relative path inside an expanded folder
    int64_t size = 0;   // bytes; not used for folder entries
    int64_t mtime = 0;  // Unix seconds; 0 when unknown
    bool isDir = false;

    bool operator==(const DragItem&) const = default;
};

inline constexpr int kExpandMaxDepth = 32;
inline constexpr size_t kExpandMaxNameUnits = 240;
inline constexpr size_t kExpandMaxItems = 20000;

Result<std::vector<DragItem>> buildDragItems(Devices* devices, const std::vector<std::string>& paths);
Result<std::vector<DragItem>> expandDragItems(Devices* devices, const std::vector<std::string>& paths);

}  // namespace tarvok
