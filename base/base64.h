// Standard Base64 (RFC 4648 alphabet with "+" and "/").
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tarvok {

std::string encodeBase64(std::string_view bytes);  // with "=" padding
// Padded form when `padded`, else the form without any "=". Line breaks (CR, LF) are skipped;
// anything else outside the alphabet, a wrong length or a misplaced "=" fails.
std::optional<std::string> decodeBase64(std::string_view text, bool padded = true);

}  // namespace tarvok
