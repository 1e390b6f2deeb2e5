#include "base/registry_windows.h"

#include "base/text.h"

namespace tarvok {

UniqueHKey regOpen(HKEY root, const std::wstring& path, REGSAM access) {
    UniqueHKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, access, key.put()) != ERROR_SUCCESS) key.reset();
    return key;
}

std::optional<std::string> regString(HKEY key, const wchar_t* name) {
    if (!key) return std::nullopt;
    if (name && !*name) name = nullptr;
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    std::wstring buf(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = DWORD(buf.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) != ERROR_SUCCESS)
        return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    buf.resize(got / sizeof(wchar_t));
    while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
    return toUtf8(buf);
}

std::optional<DWORD> regDword(HKEY key, const wchar_t* name) {
    if (!key) return std::nullopt;
    DWORD type = 0, value = 0, bytes = sizeof value;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    if (type != REG_DWORD || bytes != sizeof value) return std::nullopt;
    return value;
}

bool regHasValue(HKEY key, const wchar_t* name) {
    if (!key) return false;
    const LONG rc = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr);
    return rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA;
}

std::vector<std::wstring> regSubKeyNames(HKEY key) {
    std::vector<std::wstring> names;
    if (!key) return names;
    DWORD longest = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &longest, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr) != ERROR_SUCCESS)
        longest = 255;
    std::wstring buf(std::max<DWORD>(longest, 255) + 2, L'\0');
    for (DWORD i = 0;; ++i) {
        DWORD len = DWORD(buf.size());
        const LONG rc = RegEnumKeyExW(key, i, buf.data(), &len, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA) {
            buf.resize(buf.size() * 2);
            --i;
            continue;
        }
        if (rc != ERROR_SUCCESS) break;
        names.emplace_back(buf.data(), len);
    }
    return names;
}

std::vector<std::wstring> regValueNames(HKEY key) {
    std::vector<std::wstring> names;
    if (!key) return names;
    std::wstring buf(16384, L'\0');  // the longest value name the registry allows
    for (DWORD i = 0;; ++i) {
        DWORD len = DWORD(buf.size());
        if (RegEnumValueW(key, i, buf.data(), &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(buf.data(), len);
    }
    return names;
}

}  // namespace tarvok
