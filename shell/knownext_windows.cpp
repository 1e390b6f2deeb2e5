#include "shell/knownext_windows.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "base/handles.h"
#include "base/text.h"

namespace tarvok {

namespace {

UniqueHKey openKey(HKEY root, const std::wstring& sub, REGSAM access) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, sub.c_str(), 0, access, &key) != ERROR_SUCCESS) return UniqueHKey();
    return UniqueHKey(key);
}

std::wstring defaultValue(HKEY key) {
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return {};
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes == 0) return {};
    std::wstring buf(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = DWORD(buf.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) != ERROR_SUCCESS) return {};
    buf.resize(got / sizeof(wchar_t));
    while (!buf.empty() && buf.back() == L'\0') buf.pop_back();
    return buf;
}

std::string lowerAscii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

std::vector<HKEY> classesRoots() {
    std::vector<HKEY> roots;
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(hive, L"Software\\Classes", 0, KEY_READ, &key) == ERROR_SUCCESS) roots.push_back(key);
    }
    return roots;  // kept open for the process: the list is read once
}

bool progIDAlwaysShowsExt(const std::vector<HKEY>& roots, const std::string& extKey) {
    const std::wstring ext = toWide(extKey);
    std::wstring progId;
    for (HKEY root : roots) {
        if (auto key = openKey(root, ext, KEY_QUERY_VALUE)) {
            progId = defaultValue(key.get());
            if (!progId.empty()) break;
        }
    }
    if (progId.empty()) return false;
    for (HKEY root : roots) {
        auto key = openKey(root, progId, KEY_QUERY_VALUE);
        if (!key) continue;
        BYTE small[8];
        DWORD size = sizeof small;
        const LONG rc = RegQueryValueExW(key.get(), L"AlwaysShowExt", nullptr, nullptr, small, &size);
        if (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) return true;
    }
    return false;
}

std::vector<std::string> scanKnownExtensions(const std::vector<HKEY>& roots) {
    std::set<std::string> names;  // extension key names as written, merged over the roots
    for (HKEY root : roots) {
        wchar_t name[256];
        for (DWORD i = 0;; ++i) {
            DWORD len = DWORD(std::size(name));
            const LONG rc = RegEnumKeyExW(root, i, name, &len, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_MORE_DATA) continue;  // longer than any extension
            if (rc != ERROR_SUCCESS) break;
            if (len > 1 && name[0] == L'.') names.insert(toUtf8(std::wstring_view(name, len)));
        }
    }
    std::set<std::string> out;
    for (const auto& name : names) {
        std::string ext = lowerAscii(name.substr(1));
        if (ext.find_first_of("\\*?") != std::string::npos) continue;
        if (progIDAlwaysShowsExt(roots, name)) continue;
        out.insert(std::move(ext));
    }
    return {out.begin(), out.end()};
}

std::vector<std::string> knownExtensions() {
    static std::once_flag once;
    static std::vector<std::string> list;
    std::call_once(once, [] { list = scanKnownExtensions(classesRoots()); });
    return list;
}

}  // namespace tarvok
