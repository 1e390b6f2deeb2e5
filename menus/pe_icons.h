// Icons read straight from a program file's bytes: a bounds-checked reader of the executable
// format's resource directory (icon groups in directory order, every language copy its own group,
// and icon images by identifier) and a decoder of icon bitmaps (1, 4, 8, 24 and 32 bits per pixel,
// with the transparency mask). Nothing is loaded or run.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/icon_image.h"

namespace tarvok {

struct PEIconEntry {
    int width = 0, height = 0;  // 0 stands for 256
    int bitCount = 0;
    uint32_t bytes = 0;
    uint16_t id = 0;
};
using PEIconGroup = std::vector<PEIconEntry>;

struct PEResourceIcons {
    std::vector<PEIconGroup> groups;
    std::map<uint16_t, std::string> images;
    bool ok = false;
};

PEResourceIcons parsePEResourceIcons(std::string_view file);
// An icon bitmap (header, colour table, colour rows, mask) as a straight-alpha image.
std::optional<NRGBA> dibToNRGBA(std::string_view data);
// The icon group at `position` of a program file (its 32-pixel entry of the highest depth, else
// its largest): a stored PNG as a data URL, a bitmap as bare Base64 PNG; "" for none.
std::string extractOrderedIconBase64(const std::string& file, int position);

}  // namespace tarvok
