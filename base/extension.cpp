/*
 * Extracts a path's extension for comparison, treating both slash styles as separators.
 */
#include "base/extension.h"

namespace tarvok {

std::string lowerDottedExtension(std::string_view path) {
    const size_t sep = path.find_last_of("\\/");
    const size_t dot = path.rfind('.');
    // In "C:\a.b\file" the last dot precedes the last separator, so the result is empty.
    if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return {};
    std::string ext(path.substr(dot));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext;
}

}  // namespace tarvok
