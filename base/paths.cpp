/*
 * Asks Windows for folders, attributes and environment values in UTF-16 and gives results in
 * UTF-8; path arithmetic works on the text alone, without touching the disk. parentDir, baseName
 * and createDirs pass their input through cleanPath first, so they only have to look for
 * backslashes, while joinPath just glues two texts together.
 */
#include "base/paths.h"

#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>

#include <vector>

#include "base/text.h"

namespace tarvok {

std::string exePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        // A path that doesn't fit is cut and n equals the buffer size, so only a smaller n proves
        // it is whole. Otherwise the buffer doubles: 260, 520, 1040.
        if (n < buf.size()) {
            buf.resize(n);
            return toUtf8(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

std::string exeDir() {
    auto p = exePath();
    return p.empty() ? std::string() : parentDir(p);
}

std::string systemProgramPath(std::string_view fileName) {
    wchar_t buf[MAX_PATH];
    const UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    // When the buffer is too small, n is the size needed and buf holds no path, so the usual
    // folder stands in.
    std::string dir = (n == 0 || n >= MAX_PATH) ? std::string("C:\\Windows\\System32") : toUtf8(std::wstring_view(buf, n));
    return joinPath(dir, fileName);
}

Result<std::string> knownFolderPath(const _GUID& id, bool create, const char* what) {
    PWSTR raw = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, create ? KF_FLAG_CREATE : KF_FLAG_DEFAULT, nullptr, &raw);
    if (FAILED(hr) || !raw) {
        if (raw) CoTaskMemFree(raw);
        return fail(win32Error(what, static_cast<unsigned long>(hr)));
    }
    std::string out = toUtf8(raw);
    CoTaskMemFree(raw);
    return out;
}

Result<std::string> userConfigDir() { return knownFolderPath(FOLDERID_RoamingAppData, true, "无法获取用户配置目录"); }
Result<std::string> userCacheDir() { return knownFolderPath(FOLDERID_LocalAppData, true, "无法获取用户缓存目录"); }

Result<std::string> productConfigDir() {
    auto config = userConfigDir();
    if (!config) return config;
    return joinPath(*config, kProductFolderName);
}

std::string tempDir() {
    wchar_t buf[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    // n leaves out the terminating null. The stripping below stops at three characters, so "C:\"
    // keeps its separator.
    std::wstring w(buf, n);
    while (w.size() > 3 && (w.back() == L'\\' || w.back() == L'/')) w.pop_back();
    return toUtf8(w);
}

// Splits off a root prefix, then keeps a stack of parts that ".." pops. "C:/a/./b/../c" has the
// prefix "C:\" and pushes a, skips ".", pushes b, pops it and pushes c, giving "C:\a\c".
std::string cleanPath(std::string_view in) {
    std::string p(in);
    for (auto& c : p)
        if (c == '/') c = '\\';
    std::string prefix;
    size_t pos = 0;
    if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
        prefix = "\\\\";
        pos = 2;
    } else if (p.size() >= 2 && p[1] == ':') {
        prefix = p.substr(0, 2);
        pos = 2;
        if (p.size() > 2 && p[2] == '\\') {
            prefix += '\\';
            pos = 3;
        }
    } else if (!p.empty() && p[0] == '\\') {
        prefix = "\\";
        pos = 1;
    }
    std::vector<std::string> parts;
    // "C:x" is relative to the drive's current folder: its prefix "C:" has no backslash, so it
    // doesn't count as rooted.
    bool rooted = !prefix.empty() && prefix.back() == '\\';
    while (pos <= p.size()) {
        size_t next = p.find('\\', pos);
        if (next == std::string::npos) next = p.size();
        std::string part = p.substr(pos, next - pos);
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            // Nothing lies above a root, so "C:\..\a" becomes "C:\a", while the relative "..\a"
            // keeps its "..".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!rooted)
                parts.push_back(part);
        } else {
            parts.push_back(part);
        }
        pos = next + 1;
    }
    std::string out = prefix;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '\\';
        out += parts[i];
    }
    if (out.empty()) return ".";
    return out;
}

std::string parentDir(std::string_view path) {
    std::string p = cleanPath(path);
    auto cut = p.find_last_of('\\');
    if (cut == std::string::npos) return p.size() == 2 && p[1] == ':' ? p : std::string(".");
    // The cut keeps the root's backslash: "C:\a" gives "C:\", and so does "C:\" itself.
    if (cut == 2 && p[1] == ':') return p.substr(0, 3);
    // A UNC path with only a server name, such as "\\srv", has its last backslash at index 1 and
    // counts as a root.
    if (cut < 2 && p.rfind("\\\\", 0) == 0) return p;
    if (cut == 0) return "\\";
    return p.substr(0, cut);
}

std::string baseName(std::string_view path) {
    std::string p = cleanPath(path);
    auto cut = p.find_last_of('\\');
    // A drive root ends in its separator, so its name is empty.
    return cut == std::string::npos ? p : p.substr(cut + 1);
}

std::string joinPath(std::string_view dir, std::string_view name) {
    std::string d(dir);
    if (!d.empty() && d.back() != '\\' && d.back() != '/') d += '\\';
    d += name;
    return d;
}

bool isDirectory(const std::string& path) {
    DWORD a = GetFileAttributesW(toWide(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool pathExists(const std::string& path) { return GetFileAttributesW(toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

Status createDirs(const std::string& path) {
    std::string p = cleanPath(path);
    if (isDirectory(p)) return {};
    std::string parent = parentDir(p);
    // Recursion climbs until a folder exists; a root (its own parent) or "." ends it too. Folders
    // are then made from the top down.
    if (parent != p && !parent.empty() && parent != ".") {
        if (auto s = createDirs(parent); !s) return s;
    }
    if (!CreateDirectoryW(toWide(p).c_str(), nullptr)) {
        DWORD e = GetLastError();
        // Someone else may have made the folder since the check above, which is fine; a file of
        // that name is still an error.
        if (e != ERROR_ALREADY_EXISTS || !isDirectory(p)) return fail(win32Error("mkdir " + p, e));
    }
    return {};
}

std::optional<std::string> envVar(const char* name) {
    std::wstring wname = toWide(name);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    // The first call counts the terminating null and the second doesn't: for "abc" n is 4, then 3,
    // and the resize drops the null.
    std::wstring buf(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
    buf.resize(n);
    return toUtf8(buf);
}

}  // namespace tarvok
