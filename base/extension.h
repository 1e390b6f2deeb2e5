// The extension of a path as the launch and open code compares it.
#pragma once
#include <string>
#include <string_view>

namespace tarvok {

// The text from the last "." of the path's last element, dot included, lower-cased (ASCII);
// empty without one.
std::string lowerDottedExtension(std::string_view path);

}  // namespace tarvok
