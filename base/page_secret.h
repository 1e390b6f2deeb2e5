// How a stored secret (a saved password) meets the page: the page never receives one in the
// clear. A set secret reaches it as `kSecretSetMarker`, which the page's masked field shows as
// dots without knowing what it is; the marker sent back unchanged keeps the stored secret, an
// empty text removes it, and any other text replaces it. The secret fields of plug-in locations
// follow this rule; WebDAV servers give the page no password at all (an empty one keeps it).
#pragma once
#include <string>
#include <string_view>

namespace tarvok {

// Eight bullets framed by invisible separators (U+2063): not something a user types as a password.
inline constexpr std::string_view kSecretSetMarker =
    "\xE2\x81\xA3\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x81\xA3";

// What the page gets for a stored secret: the marker when one is set, else empty.
inline std::string secretForPage(std::string_view stored) {
    return stored.empty() ? std::string() : std::string(kSecretSetMarker);
}

// Whether the page's text for a secret means "keep the stored one".
inline bool keepsStoredSecret(std::string_view fromPage) { return fromPage == kSecretSetMarker; }

}  // namespace tarvok
