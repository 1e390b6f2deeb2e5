#include "fs/names.h"

#include "base/text.h"

namespace tarvok {

Result<std::string> validateName(std::string_view name) {
    std::string n = trim(name);
    if (n.empty() || n == "." || n == "..") return fail("名称不能为空");
    if (n.find_first_of("\\/:*?\"<>|") != std::string::npos) return fail("名称包含非法字符 (\\ / : * ? \" < > |)");
    return n;
}

}  // namespace tarvok
