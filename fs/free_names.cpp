#include "fs/free_names.h"

#include <fmt/format.h>

#include "base/paths.h"
#include "fs/itemstat_windows.h"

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
    if (dot == std::string::npos || (dot == 0 && !leadingDotStartsExt)) return {name, {}};
    return {name.substr(0, dot), name.substr(dot)};
}

Error seriesFull(const std::string& dir, const std::string& name, const std::string& last) {
    return Error(fmt::format("无法为「{}」找到可用的名称：{} 中直到「{}」的编号名称都已被占用", name, dir, last));
}

}  // namespace

bool nameExistsIn(const std::string& dir, const std::string& name) { return itemExists(joinPath(dir, name)); }

Result<std::string> uniqueTargetName(const std::string& dir, const std::string& name) {
    auto [stem, ext] = splitName(name, false);
    for (int n = 2; n <= kMaxNameNumber; ++n) {
        std::string candidate = fmt::format("{} ({}){}", stem, n, ext);
        if (!nameExistsIn(dir, candidate)) return candidate;
    }
    return fail(seriesFull(dir, name, fmt::format("{} ({}){}", stem, kMaxNameNumber, ext)));
}

Result<std::string> selfCopyName(const std::string& dir, const std::string& name) {
    auto [stem, ext] = splitName(name, true);
    for (int i = 1; i <= 999; ++i) {
        std::string candidate = i == 1 ? stem + " - 副本" + ext : fmt::format("{} - 副本 ({}){}", stem, i, ext);
        if (!nameExistsIn(dir, candidate)) return candidate;
    }
    return fail(seriesFull(dir, name, fmt::format("{} - 副本 (999){}", stem, ext)));
}

Result<std::string> uniqueNameInDir(const std::string& dir, const std::string& name) {
    if (!nameExistsIn(dir, name)) return name;
    auto [stem, ext] = splitName(name, true);
    for (int i = 2; i <= kMaxNameNumber; ++i) {
        std::string candidate = fmt::format("{} ({}){}", stem, i, ext);
        if (!nameExistsIn(dir, candidate)) return candidate;
    }
    return fail(seriesFull(dir, name, fmt::format("{} ({}){}", stem, kMaxNameNumber, ext)));
}

}  // namespace tarvok
