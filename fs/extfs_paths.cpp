#include "fs/extfs_paths.h"

#include "base/base64.h"
#include "base/paths.h"

namespace tarvok {

namespace {
std::string_view trimSlashes(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}
}  // namespace

Result<ExtFsPath> parseExtFsPath(std::string_view path) {
    std::string_view rest = path;
    // The prefix is optional here: a path without it is split the same way.
    if (rest.starts_with("extfs://")) rest.remove_prefix(8);
    const size_t a = rest.find('/');
    if (a == std::string_view::npos) return fail("非法的 extfs 路径：" + std::string(path));
    const std::string_view name = rest.substr(0, a), after = rest.substr(a + 1);
    const size_t b = after.find('/');
    const std::string_view token = after.substr(0, b);
    if (name.empty() || token.empty()) return fail("非法的 extfs 路径：" + std::string(path));
    auto source = decodeBase64Url(token);
    if (!source || source->empty()) return fail("非法的 extfs 源路径：" + std::string(path));
    ExtFsPath p{std::string(name), std::move(*source),
                b == std::string_view::npos ? std::string() : std::string(trimSlashes(after.substr(b + 1)))};
    // Only archive sources are looked up on disk; a configured location passes unchecked.
    if (!p.isLocation() && (!pathExists(p.source) || isDirectory(p.source)))
        return fail("压缩包不存在或已移动：" + p.source);
    return p;
}

std::string extfsSourceToken(std::string_view source) { return encodeBase64Url(source); }

std::string extfsJoin(std::string_view dirName, std::string_view source, std::string_view rel) {
    return "extfs://" + std::string(dirName) + "/" + extfsSourceToken(source) + "/" + std::string(trimSlashes(rel));
}

}  // namespace tarvok
