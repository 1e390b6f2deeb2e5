// Icon declarations of plug-ins and themes turned into image data URLs for the page. An icon file
// is a local file anywhere, named relative to the plug-in's folder or absolute (as the editor's
// file pick writes it), at most 512 KiB; it is never read from another machine (a UNC path or a
// network drive) nor from a device or object-namespace path, and inside the plug-in's folder
// never through a link. A program's own icon is not taken from a network path either. Every
// failure is an empty icon.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "plugins/manifest.h"

namespace tarvok {

inline constexpr size_t kIconFileMax = 512 * 1024;

// The bytes of an icon file named `path` (relative ones from `pluginDir`), when it is a local file
// of at most kIconFileMax (inside `pluginDir`: with no link on the way down from it).
std::optional<std::string> readPluginIconFile(const std::string& pluginDir, const std::string& path);

// `iconType` "ico"/"png" (a file or a data URL), "svg" (source or a data URL), "none", or anything
// else: the icon of the manifest's program. `builtinRoot` finds programs in the shared "_host".
std::string resolveIconDecl(const std::string& iconType, const std::string& icon, const std::string& pluginDir,
                            const ActionManifest& m, const std::string& builtinRoot);
// The per-extension icons of an action (keys lower-cased without a dot); none when empty.
std::optional<std::map<std::string, std::string>> resolveActionIconMap(const ActionManifest& m, const std::string& builtinRoot);
// The icon of one menu entry: its own declaration, or the plug-in's when it declares none.
std::string actionMenuIconData(const ActionManifest& m, const ActionMenu& e, const std::string& builtinRoot);

// A theme slot key normalised: "file", "folder" or "ext:" + extension; nothing for anything else.
std::optional<std::string> normalizeThemeSlot(const std::string& key);
// A theme slot's value: a data URL, SVG source, or an icon file (relative to the theme's folder).
std::string resolveThemeIconDecl(const std::string& value, const std::string& pluginDir);
// The theme's slots resolved, and the keys (as written) that were not used.
std::pair<std::optional<std::map<std::string, std::string>>, std::vector<std::string>> resolveThemeIconMap(
    const ActionManifest& m);

}  // namespace tarvok
