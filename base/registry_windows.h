// Small registry readers: keys opened into RAII owners, string values that count only when they
// are stored as strings, DWORD values, and the sub-key names of a key in the registry's own order.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "base/handles.h"

namespace tarvok {

// The key below `root` (empty when it cannot be opened with `access`).
UniqueHKey regOpen(HKEY root, const std::wstring& path, REGSAM access = KEY_QUERY_VALUE);
// A value of string type (REG_SZ or REG_EXPAND_SZ, not expanded); nothing when absent or of
// another type. `name` nullptr or "" reads the default value.
std::optional<std::string> regString(HKEY key, const wchar_t* name);
// The string value, "" when absent.
inline std::string regStringOr(HKEY key, const wchar_t* name) { return regString(key, name).value_or(std::string()); }
// A REG_DWORD value; nothing when absent or of another type.
std::optional<DWORD> regDword(HKEY key, const wchar_t* name);
// Whether the value exists, whatever its type and size.
bool regHasValue(HKEY key, const wchar_t* name);
// Sub-key names in enumeration order.
std::vector<std::wstring> regSubKeyNames(HKEY key);
// Value names in enumeration order.
std::vector<std::wstring> regValueNames(HKEY key);

}  // namespace tarvok
