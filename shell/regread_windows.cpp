/*
 * Reads text values, subkey names and value names from the registry, and lowers the case of text
 * for comparison. Each registry read opens its own key for reading and holds it in an owning
 * handle, so no state is shared between calls. Names are widened for the system calls and results
 * come back as UTF-8. A key that can't be opened gives an empty result, not an error.
 */
#include "shell/regread_windows.h"

#include "base/handles.h"
#include "base/text.h"

namespace tarvok {

namespace {

UniqueHKey openKey(HKEY root, const std::string& sub) {
    UniqueHKey key;
    if (RegOpenKeyExW(root, toWide(sub).c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return {};
    return key;
}

}  // namespace

std::optional<std::string> regText(HKEY root, const std::string& sub, const std::string& name) {
    UniqueHKey key = openKey(root, sub);
    if (!key) return std::nullopt;
    const std::wstring wname = toWide(name);
    const wchar_t* valueName = name.empty() ? nullptr : wname.c_str();
    DWORD type = 0, bytes = 0;
    // The first query asks for type and size alone, so a value that isn't text is turned away
    // before a buffer is made.
    if (RegQueryValueExW(key.get(), valueName, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    // The value may change between the two reads: ask again with the new size until it fits.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // The size is in bytes: "abc" stored with its terminator is 8 bytes, so the buffer gets 8
        // / 2 + 1 = 5 characters. The spare one also covers an odd byte count.
        std::wstring buf(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD got = DWORD(buf.size() * sizeof(wchar_t));
        const LONG rc = RegQueryValueExW(key.get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got);
        if (rc == ERROR_MORE_DATA) {
            bytes = got;
            continue;
        }
        // The type is tested again because the value may have been replaced by one of another type
        // since the first query.
        if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
        // Stored text may come with or without a terminator, so the buffer is cut to what was read
        // and trailing nulls are then dropped.
        buf.resize(got / sizeof(wchar_t));
        while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
        return toUtf8(buf);
    }
    return std::nullopt;
}

std::string regTextFirst(const std::string& sub, const std::string& name) {
    for (HKEY root : userThenMachine()) {
        if (auto v = regText(root, sub, name)) {
            std::string t = trim(*v);
            // A blank value under the user's key doesn't hide the machine's; the search goes on to
            // the next root.
            if (!t.empty()) return t;
        }
    }
    return {};
}

bool regValueExists(HKEY root, const std::string& sub, const std::string& name) {
    UniqueHKey key = openKey(root, sub);
    if (!key) return false;
    const std::wstring wname = toWide(name);
    return RegQueryValueExW(key.get(), name.empty() ? nullptr : wname.c_str(), nullptr, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}

std::vector<std::string> regSubkeys(HKEY root, const std::string& sub) {
    std::vector<std::string> out;
    UniqueHKey key = openKey(root, sub);
    if (!key) return out;
    // Key names have at most 255 characters, plus the terminator.
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD len = DWORD(std::size(name));
        const LONG rc = RegEnumKeyExW(key.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) continue;  // a name longer than a key name may be: skipped
        out.push_back(toUtf8(std::wstring_view(name, len)));
    }
    return out;
}

std::vector<std::string> regValueNames(HKEY root, const std::string& sub) {
    std::vector<std::string> out;
    UniqueHKey key = openKey(root, sub);
    if (!key) return out;
    std::wstring name(16384, L'\0');
    for (DWORD i = 0;; ++i) {
        // The call overwrites the length with that of the name it read, so it must be set back to
        // the full buffer each time.
        DWORD len = DWORD(name.size());
        const LONG rc = RegEnumValueW(key.get(), i, name.data(), &len, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) continue;
        out.push_back(toUtf8(std::wstring_view(name.data(), len)));
    }
    return out;
}

std::string lowerText(std::string_view text) {
    std::wstring w = toWide(text);
    if (!w.empty()) CharLowerBuffW(w.data(), DWORD(w.size()));
    return toUtf8(w);
}

}  // namespace tarvok
