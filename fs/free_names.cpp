/*
 * Builds numbered candidates from a name's stem and extension and returns the first one not found
 * in the folder. Nothing is created or reserved, so a result is free only as of the check.
 */
#include "fs/free_names.h"

#include <winsock2.h>
#include <windows.h>

#include <fmt/format.h>

#include "base/paths.h"
#include "fs/paths.h"

namespace tarvok {

namespace {

struct StemExt {
    std::string stem;
    std::string ext;
};

// ext from the last dot; with `leadingDotStartsExt` false a name whose only dot is its first
// character has no extension.
StemExt splitName(const std::string& name, bool leadingDotStartsExt) {
    auto dot = name.rfind('.');
    // Only the last dot counts: "a.tar.gz" splits into "a.tar" and ".gz". With the flag false,
    // ".env" stays whole as the stem.
    if (dot == std::string::npos || (dot == 0 && !leadingDotStartsExt)) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

bool nameExistsIn(const std::string& dir, const std::string& name) {
    return GetFileAttributesW(longPathW(joinPath(dir, name)).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string uniqueTargetName(const std::string& dir, const std::string& name) {
    auto [stem, ext] = splitName(name, false);
    // Numbering starts at 2, as the existing item counts as the first: "a.txt" gives "a (2).txt".
    for (long long n = 2;; ++n) {
        std::string candidate = fmt::format("{} ({}){}", stem, n, ext);
        if (!nameExistsIn(dir, candidate)) return candidate;
    }
}

std::string selfCopyName(const std::string& dir, const std::string& name) {
    auto [stem, ext] = splitName(name, true);
    for (int i = 1; i <= 999; ++i) {
        std::string candidate = i == 1 ? stem + " - 副本" + ext : fmt::format("{} - 副本 ({}){}", stem, i, ext);
        if (!nameExistsIn(dir, candidate)) return candidate;
    }
    // With all 999 candidates taken, the unnumbered copy name comes back although it exists.
    return stem + " - 副本" + ext;
}

std::string uniqueNameInDir(const std::string& dir, const std::string& name) {
    if (!nameExistsIn(dir, name)) return name;
    auto [stem, ext] = splitName(name, true);
    for (int i = 2; i <= 999; ++i) {
        std::string candidate = fmt::format("{} ({}){}", stem, i, ext);
        if (!nameExistsIn(dir, candidate)) return candidate;
    }
    return name;
}

}  // namespace tarvok
