#include "fs/paths.h"

#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <fmt/format.h>
#include <vector>

#include "base/paths.h"
#include "base/text.h"

namespace tarvok {

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "\\?\X:\..." and "\\?\UNC\server\..." for drive and UNC paths; anything else as it is.
std::wstring longFormOf(std::wstring w) {
    if (w.size() >= 2 && w[1] == L':') return L"\\\\?\\" + w;
    if (w.size() >= 2 && w[0] == L'\\' && w[1] == L'\\' && !w.starts_with(L"\\\\?\\") && !w.starts_with(L"\\\\.\\"))
        return L"\\\\?\\UNC\\" + w.substr(2);
    return w;
}

size_t longPathUnits(std::string_view path) { return longFormOf(toWide(path)).size(); }

// Splits the part after a root into elements and resolves "." and "..". `keep` elements at the
// front belong to the root and are never climbed over (1 for a UNC share, 0 for a drive).
std::vector<std::string_view> cleanElements(std::string_view rest, size_t keep) {
    std::vector<std::string_view> parts;
    size_t pos = 0;
    while (pos <= rest.size()) {
        size_t next = rest.find('\\', pos);
        if (next == std::string_view::npos) next = rest.size();
        std::string_view part = rest.substr(pos, next - pos);
        pos = next + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.size() > keep) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    return parts;
}

std::string joinElements(std::string root, const std::vector<std::string_view>& parts) {
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) root += '\\';
        root += parts[i];
    }
    return root;
}

Result<std::string> cleanDrivePath(const std::string& p) {
    // p[0] is a letter, p[1] ':' and p[2] a backslash.
    return joinElements(p.substr(0, 3), cleanElements(std::string_view(p).substr(3), 0));
}

Result<std::string> cleanUncPath(const std::string& p, std::string_view original) {
    // p begins with two backslashes.
    std::string_view rest = std::string_view(p).substr(2);
    size_t cut = rest.find('\\');
    std::string_view server = rest.substr(0, cut);
    if (server.empty()) return fail("网络路径缺少服务器名：" + std::string(original));
    if (server == "." || server == "..") return fail("不支持相对路径：" + std::string(original));
    std::string root = "\\\\" + std::string(server);
    if (cut == std::string_view::npos) return root;
    auto parts = cleanElements(rest.substr(cut + 1), 1);
    if (parts.empty()) return root + "\\";  // "\\server\" names no share: its separator stays
    root += '\\';
    return joinElements(std::move(root), parts);
}

}  // namespace

bool isMtpPath(std::string_view path) {
    constexpr std::string_view scheme = "mtp://";
    std::string_view t = trimView(path);
    if (t.size() < scheme.size()) return false;
    return std::equal(scheme.begin(), scheme.end(), t.begin(),
                      [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

bool isWebDavPath(std::string_view path) { return trimView(path).starts_with("webdav://"); }

bool isExtFsPath(std::string_view path) { return path.starts_with("extfs://"); }

bool isBareUNCServer(std::string_view path) {
    return path.size() > 2 && path.starts_with("\\\\") && path.find('\\', 2) == std::string_view::npos;
}

bool isShellNamespacePath(std::string_view path) { return path.starts_with("shell:::") || path.starts_with("::{"); }

bool isNetworkFolderPath(std::string_view path) { return iequalsAscii(path, kNetworkFolderPath); }

bool isNetworkPath(const std::string& path) {
    if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/')) return true;
    if (path.size() >= 2 && path[1] == ':') {
        const std::wstring root = toWide(path.substr(0, 2) + "\\");
        return GetDriveTypeW(root.c_str()) == DRIVE_REMOTE;
    }
    return false;
}

bool isRemoteOrStreamPath(const std::string& path) {
    if (isNetworkPath(path)) return true;
    // A drive letter's colon is the only one a plain path has.
    const size_t colon = path.find(':');
    return colon != std::string::npos && (colon != 1 || path.find(':', 2) != std::string::npos);
}

bool isVirtualPath(std::string_view path) {
    return isMtpPath(path) || isWebDavPath(path) || isExtFsPath(path) || isShellNamespacePath(path);
}

LocationKind locationKindOf(std::string_view path) {
    if (isMtpPath(path)) return LocationKind::Device;
    if (isWebDavPath(path)) return LocationKind::WebDav;
    if (isExtFsPath(path)) return LocationKind::ExtFs;
    if (isNetworkFolderPath(path)) return LocationKind::NetworkFolder;
    if (isShellNamespacePath(path)) return LocationKind::ShellNamespace;
    if (trimView(path).empty()) return LocationKind::Blank;
    std::string unified(path);
    for (auto& c : unified)
        if (c == '/') c = '\\';
    if (isBareUNCServer(unified)) return LocationKind::BareServer;
    return LocationKind::Local;
}

const char* locationKindName(LocationKind kind) {
    switch (kind) {
        case LocationKind::Device: return "device";
        case LocationKind::WebDav: return "webdav";
        case LocationKind::ExtFs: return "extfs";
        case LocationKind::NetworkFolder: return "network-folder";
        case LocationKind::ShellNamespace: return "shell-namespace";
        case LocationKind::BareServer: return "bare-server";
        case LocationKind::Blank: return "blank";
        case LocationKind::Local: return "local";
    }
    return "?";
}

Result<std::string> homeFolder() { return knownFolderPath(FOLDERID_Profile, false, "无法确定用户主目录"); }

namespace {

// The normaliser without the length check.
Result<std::string> normalize(std::string_view path) {
    if (trimView(path).empty()) return homeFolder();
    if (path.find('\0') != std::string_view::npos) return fail("路径中含有非法字符（NUL）");
    if (isVirtualPath(path)) return std::string(path);
    if (path.size() == 2 && path[1] == ':' && isLetter(path[0])) {
        char letter = path[0] >= 'a' ? static_cast<char>(path[0] - 'a' + 'A') : path[0];
        return std::string{letter, ':', '\\'};
    }
    const std::string original(path);

    std::string p(path);
    for (auto& c : p)
        if (c == '/') c = '\\';

    // Extended and device forms. "\\?\X:\" and "\\?\UNC\" are the long forms of ordinary paths;
    // everything else there ("\\?\GLOBALROOT", "\\?\Volume{...}"), "\\.\" and "\??\" reaches
    // devices and the object namespace, not a folder.
    if (p.starts_with("\\\\?\\")) {
        std::string_view rest = std::string_view(p).substr(4);
        if (rest.size() >= 3 && isLetter(rest[0]) && rest[1] == ':' && rest[2] == '\\') {
            p = std::string(rest);
        } else if (rest.size() >= 4 && iequalsAscii(rest.substr(0, 4), "UNC\\")) {
            p = "\\\\" + std::string(rest.substr(4));
        } else {
            return fail("不支持设备路径：" + original);
        }
    } else if (p == "\\\\?" || p == "\\\\." || p.starts_with("\\\\.\\") || p.starts_with("\\??\\")) {
        return fail("不支持设备路径：" + original);
    }

    if (p.size() >= 2 && isLetter(p[0]) && p[1] == ':') {
        if (p.size() == 2) return std::string{p[0] >= 'a' ? static_cast<char>(p[0] - 'a' + 'A') : p[0], ':', '\\'};
        if (p[2] != '\\')
            return fail("不支持驱动器相对路径：" + original + "（请写成 " + p.substr(0, 2) + "\\ 开头的完整路径）");
        return cleanDrivePath(p);
    }
    if (p.starts_with("\\\\")) return cleanUncPath(p, original);
    return fail("不支持相对路径：" + original + "（请使用以盘符或 \\\\服务器 开头的完整路径）");
}

// The start of an over-long path for its message: whole characters, never a cut sequence.
std::string headOf(std::string_view path) {
    constexpr size_t kShown = 80;
    if (path.size() <= kShown) return std::string(path);
    size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(path[cut]) & 0xC0) == 0x80) --cut;
    return std::string(path.substr(0, cut)) + "…";
}

}  // namespace

Status checkPathLength(std::string_view path) {
    // Counted as the system will count it: the long form of a drive or UNC path, a virtual path as it is.
    size_t units = isVirtualPath(path) ? toWide(path).size() : longPathUnits(path);
    if (units > kMaxSystemPathUnits)
        return fail(fmt::format("路径过长（{} 个字符，系统最多允许 {} 个）：{}", units, kMaxSystemPathUnits, headOf(path)));
    return {};
}

Result<std::string> resolvePath(std::string_view path) {
    // The text as sent is checked before the work of cleaning it, the cleaned path again (the
    // long form a drive path gains can take it over the limit).
    if (Status st = checkPathLength(path); !st) return fail(std::move(st.error()));
    auto normalized = normalize(path);
    if (!normalized) return normalized;
    if (Status st = checkPathLength(*normalized); !st) return fail(std::move(st.error()));
    return normalized;
}

Result<std::string> resolveChangePath(std::string_view path) {
    if (trimView(path).empty()) return fail(std::string(kEmptyPathMessage));
    return resolvePath(path);
}

Location locationOf(std::string_view sent) {
    Location loc{locationKindOf(sent), std::string(sent), std::string(sent)};
    if (!loc.local()) return loc;
    loc.path = resolvePath(sent);
    if (loc.path) loc.kind = locationKindOf(*loc.path);  // Local or BareServer
    return loc;
}

std::vector<Location> locationsOf(const std::vector<std::string>& sent) {
    std::vector<Location> out;
    out.reserve(sent.size());
    for (const auto& s : sent) out.push_back(locationOf(s));
    return out;
}

Result<std::string> Location::changePath() const {
    if (trimView(sent).empty()) return fail(std::string(kEmptyPathMessage));
    return path;
}

std::wstring longPathW(std::string_view normalized) {
    std::wstring w = longFormOf(toWide(normalized));
    // Not an empty text: callers append "\\*" or a name, and "\\*" is the root of the current
    // drive. This one names a device that does not exist, with or without anything appended.
    if (w.size() > kMaxSystemPathUnits) return std::wstring(kRefusedLongPath);
    return w;
}

}  // namespace tarvok
