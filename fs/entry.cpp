/*
 * Takes a name's extension from its last dot: "a.tar.gz" gives "gz".
 */
#include "fs/entry.h"

namespace tarvok {

std::string_view extensionOf(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return {};
    return name.substr(dot + 1);
}

}  // namespace tarvok
