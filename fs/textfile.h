// Text files for the built-in editor and the settings export: read whole with
// their encoding found from the bytes, and written back in an encoding of the
// editor's (the file's own encoding and byte-order mark kept), through a complete
// copy beside the file that replaces it only when written.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "fs/location_owner.h"

namespace tarvok {

inline constexpr int64_t kTextReadLimit = 8 * 1024 * 1024;

struct TextFileContent {
    std::string content;
    std::string encoding;  // "utf8", "utf16le", "utf16be" or "gb18030"
};

struct DecodedText {
    std::string content;
    std::string encoding;
    bool mark = false;      // the bytes began with a byte-order mark (UTF-8 or UTF-16)
    bool lossless = false;  // writing the content back in the same form gives the same bytes
};

// The encoding a write asks for by `name`: "utf8", "utf16le", "utf16be" or "gb18030" for those
// names in any letter case, with "-" or "_" inside and blanks around ("UTF-8", " utf_16LE ");
// "" for a blank name (the file's own); "utf8" for any other name, except a name of another
// encoding ("latin1", "gbk", "utf-16"...), which is refused rather than written as UTF-8 under it:
// "不支持的编码「%s」（可用 utf8、utf16le、utf16be、gb18030）".
Result<std::string> textEncodingNamed(std::string_view name);

// The encoding found from the bytes: a UTF-16 mark, a UTF-8 mark, GB18030 for bytes that are not
// UTF-8 but decode as GB18030, else UTF-8 (invalid bytes included, as they are).
DecodedText decodeTextFile(std::string_view bytes);
// The bytes of `content` in `encoding` (one of the four names; any other is UTF-8); the UTF-16
// forms always carry their mark, UTF-8 only when `utf8Mark`.
Result<std::string> encodeTextFile(std::string_view content, std::string_view encoding, bool utf8Mark);

// The page's methods; device, WebDAV and plug-in-location files are read and written by their
// owners in `owners`.
Result<TextFileContent> ReadTextFile(const LocationOwners& owners, const std::string& path);
Status WriteTextFile(const LocationOwners& owners, const std::string& path, const std::string& content,
                     const std::string& encoding);

}  // namespace tarvok
