// Exact copies of registry keys: a key's values (raw bytes with their types) and its sub-keys,
// taken before the program changes a key it doesn't own, so that the key can be put back as it
// was. The copy has a JSON form for keeping it in a document.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tarvok {

struct RegValueCopy {
    std::string name;  // "" is the default value
    DWORD type = REG_NONE;
    std::string data;  // the stored bytes as they are
    bool operator==(const RegValueCopy&) const = default;
};

struct RegTreeCopy {
    std::vector<RegValueCopy> values;
    std::vector<std::pair<std::string, RegTreeCopy>> keys;
    bool operator==(const RegTreeCopy&) const = default;
};

// The value `name` ("" or nullptr: the default value) of an open key; nothing when absent.
std::optional<RegValueCopy> regCopyValue(HKEY key, const wchar_t* name);
// The key `path` below `root` with everything in it; nothing when the key doesn't exist.
std::optional<RegTreeCopy> regCopyTree(HKEY root, const std::wstring& path);
// Creates the key and every key of the copy and sets every value as copied. Values and keys
// that are not in the copy are left alone.
Status regRestoreTree(HKEY root, const std::wstring& path, const RegTreeCopy& tree);
Status regRestoreValue(HKEY key, const RegValueCopy& value);
bool regKeyExists(HKEY root, const std::wstring& path);
// Deletes the key when it has neither values nor sub-keys; answers whether it is gone.
bool regDeleteKeyIfEmpty(HKEY root, const std::wstring& path);

void to_json(nlohmann::json& j, const RegValueCopy& v);
void from_json(const nlohmann::json& j, RegValueCopy& v);
void to_json(nlohmann::json& j, const RegTreeCopy& t);
void from_json(const nlohmann::json& j, RegTreeCopy& t);

}  // namespace tarvok
