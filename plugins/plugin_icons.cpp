#include "plugins/plugin_icons.h"

#include <winsock2.h>
#include <windows.h>

#include "base/base64.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/entry.h"
#include "fs/listing_windows.h"
#include "fs/paths.h"
#include "fs/remove_link_windows.h"
#include "plugins/action_run.h"
#include "plugins/plugin_paths.h"
#include "shell/shell_windows.h"

namespace tarvok {

namespace {

bool startsData(const std::string& s, size_t minLen) { return s.size() >= minLen && s.starts_with("data:"); }


std::string svgDataUrl(const std::string& source) { return "data:image/svg+xml;base64," + encodeBase64(source); }

std::string lowerAscii(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::optional<std::string> readPluginIconFile(const std::string& pluginDir, const std::string& path) {
    if (pluginDir.empty() || path.empty()) return std::nullopt;
    const std::string dir = cleanPath(pluginDir);
    // A drive or network path, normalised; device and object-namespace forms are refused there.
    auto full = resolvePath(isAbsoluteManifestPath(path) ? path : joinPath(dir, path));
    if (!full || locationKindOf(*full) != LocationKind::Local) return std::nullopt;
    // Looking at another machine's path makes the system connect there with the user's credentials.
    if (isNetworkPath(*full)) return std::nullopt;
    const bool inside = full->size() > dir.size() + 1 && iequalsAscii(full->substr(0, dir.size()), dir) &&
                        (*full)[dir.size()] == '\\';
    // Inside the folder no link is passed on the way down from it: each step is looked at as
    // itself, never followed.
    size_t pos = inside ? dir.size() + 1 : full->size();
    while (pos < full->size()) {
        size_t next = full->find('\\', pos);
        if (next == std::string::npos) next = full->size();
        const std::string at = full->substr(0, next);
        const DWORD a = GetFileAttributesW(toWide(at).c_str());
        if (a == INVALID_FILE_ATTRIBUTES || isLinkItem(at, a)) return std::nullopt;
        pos = next + 1;
    }
    const DWORD a = GetFileAttributesW(longPathW(*full).c_str());
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    auto bytes = readFileLimited(*full, kIconFileMax);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

std::string resolveIconDecl(const std::string& iconType, const std::string& iconIn, const std::string& pluginDir,
                            const ActionManifest& m, const std::string& builtinRoot) {
    const std::string type = lowerAscii(trim(iconType));
    const std::string icon = trim(iconIn);
    if (type == "ico" || type == "png") {
        if (icon.empty()) return {};
        if (startsData(icon, 5)) return icon;
        auto bytes = readPluginIconFile(pluginDir, icon);
        if (!bytes) return {};
        return std::string("data:") + (type == "ico" ? "image/x-icon" : "image/png") + ";base64," + encodeBase64(*bytes);
    }
    if (type == "svg") {
        if (icon.empty()) return {};
        if (startsData(icon, 5)) return icon;
        return svgDataUrl(icon);
    }
    if (type == "none") return {};
    const std::string exe = resolveActionExe(m, builtinRoot, ExeLookup::LocalOnly);
    if (exe.empty() || !manifestPathExists(exe)) return {};
    std::string png = getShellIconBase64(exe, 32);
    if (png.empty()) return {};
    return png.starts_with("data:") ? png : "data:image/png;base64," + png;
}

std::optional<std::map<std::string, std::string>> resolveActionIconMap(const ActionManifest& m, const std::string& builtinRoot) {
    const std::string type = lowerAscii(trim(m.iconType));
    if (m.iconMap.empty() || type == "none") return std::nullopt;
    std::map<std::string, std::string> out;
    for (const auto& [rawKey, rawValue] : m.iconMap) {
        std::string key = trim(rawKey);
        if (!key.empty() && key.front() == '.') key.erase(0, 1);
        key = lowerName(trim(key));
        const std::string value = trim(rawValue);
        if (key.empty() || value.empty()) continue;
        if (startsData(value, 5)) {
            out[key] = value;
            continue;
        }
        if (type != "svg" && type != "png" && type != "ico") continue;
        std::string resolved = resolveIconDecl(type, value, m.dir, m, builtinRoot);
        if (!resolved.empty()) out[key] = std::move(resolved);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::string actionMenuIconData(const ActionManifest& m, const ActionMenu& e, const std::string& builtinRoot) {
    if (trimView(e.iconType).empty() && trimView(e.icon).empty())
        return resolveIconDecl(m.iconType, m.icon, m.dir, m, builtinRoot);
    ActionManifest copy = m;
    copy.iconType = e.iconType;
    copy.icon = e.icon;
    return resolveIconDecl(e.iconType, e.icon, m.dir, copy, builtinRoot);
}

std::optional<std::string> normalizeThemeSlot(const std::string& keyIn) {
    const std::string key = lowerName(trim(keyIn));
    if (key == "file" || key == "folder") return key;
    if (!key.starts_with("ext:")) return std::nullopt;
    std::string rest = trim(std::string_view(key).substr(4));
    if (!rest.empty() && rest.front() == '.') rest.erase(0, 1);
    if (rest.empty()) return std::nullopt;
    for (const char* bad : {" ", "\t", ",", "，", ";", "；", "、"})
        if (rest.find(bad) != std::string::npos) return std::nullopt;
    return "ext:" + rest;
}

std::string resolveThemeIconDecl(const std::string& valueIn, const std::string& pluginDir) {
    const std::string value = trim(valueIn);
    if (value.empty()) return {};
    if (startsData(value, 5)) return value;
    if (value.front() == '<') return svgDataUrl(value);
    auto bytes = readPluginIconFile(pluginDir, value);
    if (!bytes) return {};
    const std::string ext = lowerAscii(std::string(extensionOf(baseName(value))));
    const char* mime = ext == "jpg" || ext == "jpeg" ? "image/jpeg"
                       : ext == "svg"                ? "image/svg+xml"
                       : ext == "gif"                ? "image/gif"
                       : ext == "ico"                ? "image/x-icon"
                       : ext == "webp"               ? "image/webp"
                                                     : "image/png";
    return std::string("data:") + mime + ";base64," + encodeBase64(*bytes);
}

std::pair<std::optional<std::map<std::string, std::string>>, std::vector<std::string>> resolveThemeIconMap(
    const ActionManifest& m) {
    std::map<std::string, std::string> slots;
    std::vector<std::string> skipped;
    for (const auto& [key, value] : m.icons) {  // in sorted key order
        auto slot = normalizeThemeSlot(key);
        if (!slot || slots.contains(*slot)) {
            skipped.push_back(key);
            continue;
        }
        std::string icon = resolveThemeIconDecl(value, m.dir);
        if (icon.empty()) skipped.push_back(key);
        else slots[*slot] = std::move(icon);
    }
    if (slots.empty()) return {std::nullopt, skipped};
    return {std::move(slots), skipped};
}

}  // namespace tarvok
