// Standard Base64 (with padding) of bytes: the text form of every icon and picture that goes to
// the page.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tarvok {

std::string base64Encode(std::string_view bytes);
// Decodes standard Base64 with or without padding; nothing for any other character.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace tarvok
