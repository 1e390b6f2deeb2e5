// Standard Base64 (RFC 4648 alphabet with "+" and "/"), and the URL-safe form of RFC 4648
// section 5 ("-" and "_"), which is written without "=".
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tarvok {

std::string encodeBase64(std::string_view bytes);  // with "=" padding
// Padded form when `padded`, else the form without any "=". Line breaks (CR, LF) are skipped;
// anything else outside the alphabet, a wrong length or a misplaced "=" fails.
std::optional<std::string> decodeBase64(std::string_view text, bool padded = true);

// URL-safe Base64 without "=" fill; decoding refuses "=", line breaks and the "+" and "/" symbols.
std::string encodeBase64Url(std::string_view bytes);
std::optional<std::string> decodeBase64Url(std::string_view text);

}  // namespace tarvok
