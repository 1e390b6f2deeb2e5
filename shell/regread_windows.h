// Reading the registry the way the shell merges it: the current user's key first, then the local
// machine's. Values count only as text (REG_SZ or REG_EXPAND_SZ, not expanded here); a value of
// another type counts as absent.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvok {

// The two roots in the order they are asked.
inline std::array<HKEY, 2> userThenMachine() { return {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}; }

// A text value of `sub` under `root` ("" names the default value); nothing when the key or the
// value is missing or not text.
std::optional<std::string> regText(HKEY root, const std::string& sub, const std::string& name);
// The first root's text that is not blank, trimmed; "" when none has one.
std::string regTextFirst(const std::string& sub, const std::string& name);
// Whether the value exists (of any type) under `root`.
bool regValueExists(HKEY root, const std::string& sub, const std::string& name);
// Subkey names and value names of a key, in the order the registry lists them; empty when the key
// cannot be opened.
std::vector<std::string> regSubkeys(HKEY root, const std::string& sub);
std::vector<std::string> regValueNames(HKEY root, const std::string& sub);

// Lower case of a text (the system's rule for every script), as names and paths compare here.
std::string lowerText(std::string_view text);

}  // namespace tarvok
