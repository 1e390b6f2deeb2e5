#include "fs/names.h"

#include <fmt/format.h>

#include "base/paths.h"
#include "base/text.h"
#include "fs/itemstat_windows.h"

namespace tarvok {

Result<std::string> validateName(std::string_view name) {
    std::string n = trim(name);
    if (n.empty() || n == "." || n == "..") return fail("名称不能为空");
    if (n.find_first_of("\\/:*?\"<>|") != std::string::npos) return fail("名称包含非法字符 (\\ / : * ? \" < > |)");
    return n;
}

Result<std::string> uniqueTargetName(const std::string& dir, std::string_view name) {
    std::string_view stem = name, ext;
    if (size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    for (int n = 2; n <= kMaxNameNumber; ++n) {
        std::string candidate = fmt::format("{} ({}){}", stem, n, ext);
        if (!itemExists(joinPath(dir, candidate))) return candidate;
    }
    return fail(fmt::format("无法为「{}」找到可用的名称：{} 中从 (2) 到 ({}) 的编号都已被占用", name, dir, kMaxNameNumber));
}

}  // namespace tarvok
