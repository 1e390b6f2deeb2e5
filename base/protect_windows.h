// Secrets kept for the current user with the system's data protection (CryptProtectData with
// the user's scope and no extra entropy), carried as standard Base64.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvok {

// The protected form of `secret` as Base64.
Result<std::string> protectForUser(std::string_view secret);
// The secret back; none when the text is no protected value of this user on this machine.
std::optional<std::string> unprotectForUser(std::string_view base64);

}  // namespace tarvok
