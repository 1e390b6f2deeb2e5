// "extfs://" paths: "extfs://", the plug-in folder name, "/", the source token (the source's UTF-8
// bytes in URL-safe Base64 without "=" fill), "/", and the item's path relative to the source's
// root ("/" between elements, none at the ends; empty for the root). A source with "://" is a
// configured location (never with a password in it); any other source is the full path of a local
// archive file that the plug-in opens as a folder.
#pragma once
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvok {

struct ExtFsPath {
    std::string dirName, source, rel;
    bool isLocation() const { return source.find("://") != std::string::npos; }
    bool isRoot() const { return rel.empty(); }
};

// "非法的 extfs 路径：%s", "非法的 extfs 源路径：%s", or for an archive source that is missing or a
// folder "压缩包不存在或已移动：%s".
Result<ExtFsPath> parseExtFsPath(std::string_view path);
std::string extfsSourceToken(std::string_view source);
std::string extfsJoin(std::string_view dirName, std::string_view source, std::string_view rel);

}  // namespace tarvok
