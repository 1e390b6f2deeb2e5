// Registry values addressed by full paths with a hive name ("HKEY_CURRENT_USER\Software\...") and
// read or written as texts by a value kind ("REG_DWORD", "REG_BINARY", "REG_EXPAND_SZ", else a
// plain string).
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/handles.h"

namespace tarvok {

struct RegPathParts {
    HKEY root = nullptr;
    std::string sub;  // the path below the root, "" for the root itself
};
// The root named by the path's hive prefix (full names only, letter case free) and the rest after
// one "\"; nothing for an unrecognised hive.
std::optional<RegPathParts> splitRegPath(std::string_view path);
// Opened for querying.
Result<UniqueHKey> openRegKeyAnyHive(std::string_view path);
// Opened for querying and setting, created with its missing parents.
Result<UniqueHKey> createRegKeyAnyHive(std::string_view path);

// An integer in C-like notation ("0x" hexadecimal, leading 0 octal, "0b" binary, else decimal),
// with an optional sign; blanks around it are ignored.
std::optional<int64_t> parseCInteger(std::string_view text);
// Bytes from hexadecimal parts of one or two digits separated by white space.
Result<std::string> hexStringToBytes(std::string_view text);
// Bytes as upper-case two-digit hexadecimal, separated by single spaces.
std::string bytesToHexText(std::string_view bytes);

// The value as text by its kind (upper-cased here); nothing when it is absent or does not fit the
// kind. `name` "" reads the default value.
std::optional<std::string> readRegValueAsString(HKEY key, const std::string& name, std::string_view kind);
// Writes the text as a value of the kind.
Status setRegValueByKind(HKEY key, const std::string& name, const std::string& text, std::string_view kind);
// Deletes the value; a value that does not exist counts as deleted.
Status deleteRegValue(HKEY key, const std::string& name);

}  // namespace tarvok
