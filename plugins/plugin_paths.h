// Whether a path text written in a manifest or the form is absolute: a drive letter with a
// separator, or two separators (UNC); either separator counts. Anything else is relative to the
// plug-in folder (a rooted "\x" or a drive-relative "C:x" included, as the system's own rule has it).
#pragma once
#include <cctype>
#include <string_view>

namespace tarvok {

inline bool isAbsoluteManifestPath(std::string_view p) {
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && sep(p[2])) return true;
    return p.size() >= 2 && sep(p[0]) && sep(p[1]);
}

}  // namespace tarvok
