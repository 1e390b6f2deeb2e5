// Menu labels: the display form without accelerator marks, the comparison form that every
// de-duplication and lookup of the menus uses, the de-duplicating merge of registry and extension
// items, and the labels of the items the file browser itself adds to every context menu.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "menus/sysmenu_items.h"

namespace tarvok {

// A single "&" dropped, "&&" kept as one "&".
std::string stripMenuAccel(std::string_view text);
// "&" removed, parenthesised parts ("(" / "（") removed with their parentheses, quotes and blanks
// (space, tab, U+3000) removed, lower-cased: "打开(&O)" and "打开" compare equal.
std::string normalizeMenuLabel(std::string_view text);

// Items with a non-empty label whose comparison form has not been accepted before, first wins.
class SysItemDeduper {
public:
    bool accept(const SysMenuItem& item);

private:
    std::vector<std::string> seen_;
};

// The registry items followed by the extension items, each kept only when its label is not
// empty and new to the combined list.
std::vector<SysMenuItem> mergeSysItems(const std::vector<SysMenuItem>& registryItems,
                                       const std::vector<SysMenuItem>& extensionItems);

// Whether a comparison-form label is one of the file browser's own items.
bool isExplorerOwnItemLabel(std::string_view normalizedLabel);
const std::vector<std::string>& explorerOwnItemLabels();

}  // namespace tarvok
