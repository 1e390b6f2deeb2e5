/*
 * Resolves a class id to an icon by trying registry places in a fixed order and taking the first
 * that yields an image, with the handler's module file as the last resort. Registry lookups start
 * by normalising the id, and an empty result ends them at once. Reads share one helper that
 * answers "" for a missing or unusable value, so callers simply move on to the next place.
 */
#include "menus/comhandler_icon_windows.h"

#include <winsock2.h>
#include <windows.h>

#include "base/handles.h"
#include "base/text.h"
#include "shell/iconspec_windows.h"
#include "shell/shell_windows.h"

namespace tarvok {
namespace {

constexpr const wchar_t* kClsidRoots[] = {L"Software\\Classes\\CLSID", L"Software\\Classes\\WOW6432Node\\CLSID",
                                          L"Software\\WOW6432Node\\Classes\\CLSID"};

// Takes the id with or without braces and returns it braced in upper case, or "" unless it has 36
// characters: dashes at 8, 13, 18 and 23, hex digits elsewhere. The result is joined into registry
// paths, so a backslash must not get through.
std::string bracedUpperClsid(const std::string& clsid) {
    std::string s = trim(clsid);
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}') s = s.substr(1, s.size() - 2);
    if (s.size() != 36) return "";
    for (size_t i = 0; i < s.size(); ++i) {
        char& c = s[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return "";
        if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
    }
    return "{" + s + "}";
}

std::string keyString(HKEY hive, const std::wstring& path, const wchar_t* name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return "";
    UniqueHKey key(k);
    wchar_t buf[2048] = {};
    // One wchar_t is held back, so at most 4094 of the 4096 bytes are filled and the text ends in
    // a zero even when the stored value lacks one. A longer value fails the query and counts as
    // absent.
    DWORD size = sizeof(buf) - sizeof(wchar_t), type = 0;
    if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS) return "";
    if (type != REG_SZ && type != REG_EXPAND_SZ) return "";
    return trim(toUtf8(buf));
}

}  // namespace

std::string comHandlerModulePath(const std::string& clsid) {
    const std::string braced = bracedUpperClsid(clsid);
    if (braced.empty()) return "";
    for (const wchar_t* root : kClsidRoots)
        for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            std::string v = keyString(hive, std::wstring(root) + L"\\" + toWide(braced) + L"\\InprocServer32", nullptr);
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            if (!v.empty()) return expandWinEnv(v);
        }
    return "";
}

std::string getComHandlerIconBase64(const std::string& clsid) {
    const std::string braced = bracedUpperClsid(clsid);
    if (braced.empty()) return "";
    const std::string module = comHandlerModulePath(clsid);
    for (const wchar_t* root : kClsidRoots) {
        const std::wstring key = std::wstring(root) + L"\\" + toWide(braced);
        for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            const std::string spec = keyString(hive, key, L"Icon");
            if (spec.empty()) continue;
            // A bare resource number names an icon of the handler's own module.
            const bool numberOnly = spec.find_first_not_of("-0123456789") == std::string::npos;
            std::string icon = numberOnly && !module.empty() ? extractModuleIconBase64(module, std::stoi(spec))
                                                             : iconSpecToBase64(spec);
            if (!icon.empty()) return icon;
        }
        // Comes after "Icon" was tried in both hives: within one root a machine-wide "Icon" wins
        // over a user's "DefaultIcon", but either of them wins over anything in a later root.
        for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
            const std::string spec = keyString(hive, key + L"\\DefaultIcon", nullptr);
            if (spec.empty()) continue;
            std::string icon = iconSpecToBase64(spec);
            if (!icon.empty()) return icon;
        }
    }
    if (!module.empty()) {
        std::string icon = extractModuleIconBase64(module, 0);
        if (icon.empty()) icon = getShellIconBase64(module, 32);
        return icon;
    }
    return "";
}

std::string comHandlerIcon(const std::string& clsid, const std::string& ownIcon) {
    if (!ownIcon.empty()) return ownIcon;
    if (clsid.empty()) return "";
    return getComHandlerIconBase64(clsid);
}

}  // namespace tarvok
