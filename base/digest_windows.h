// SHA-256 digests through the system's cryptography provider (BCrypt).
#pragma once
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvok {

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits.
Result<std::string> sha256Hex(std::string_view bytes);

}  // namespace tarvok
