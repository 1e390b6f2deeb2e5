// "plugin.json": the one document that every kind of plug-in (action, icon theme, preview, codec,
// file system) keeps in its plug-in folder, read into `ActionManifest` and written back in the
// two-space form with its keys in the record's order.
//
// Reading is strict about types, as a typed decoder is: a known key holding a value of another
// type (a text where a number belongs, a number with a fraction for an integer, a list of
// something else than texts) makes the whole file unreadable, and scans skip it. null counts as
// absent; keys that no reader knows are ignored. The parsed document stays with the record
// (`doc`), so the narrower readers of codec and file-system plug-ins take their own keys from it.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarvok {

// One element of `menus`: fields that are absent, empty or 0 inherit the plug-in's value.
struct ActionMenu {
    std::string key, label, target, ext, iconType, icon;
    std::vector<std::string> args;
    std::string input, ui, uiMode;
    std::optional<bool> chrome, frameless, fileDrop, alwaysOnTop, toggleHotkey;  // absent inherits
    int64_t width = 0, height = 0, timeout = 0;
    std::optional<bool> toolbar;  // false: hidden from the toolbar by default
    std::string hotkey;
};

struct ActionManifest {
    std::string id, name, version, author, type, cmd;
    std::vector<std::string> cmdFallbacks;
    std::optional<std::vector<std::string>> args;  // none: written as null
    std::string input, encoding, scene, target, ext, label, desc, ui, uiMode;
    std::optional<bool> chrome;  // absent: true
    std::string iconType, icon;
    std::map<std::string, std::string> iconMap;
    std::optional<bool> listIcon;  // absent: true
    int64_t timeout = 0;
    std::string ffmpeg;
    bool dblclick = false;
    std::vector<std::string> codecExts;
    bool frameless = false;
    int64_t width = 0, height = 0;
    bool fileDrop = false, alwaysOnTop = false, toggleHotkey = false;
    std::string hotkey;
    std::vector<ActionMenu> menus;
    std::string previewUi, previewExt;
    std::vector<std::string> sharedRuntimes;
    std::string category;
    std::map<std::string, std::string> icons;  // theme slots: "file", "folder", "ext:" + extension
    bool strong = false;

    // Not from the file: where the scan found it.
    std::string source;  // "builtin" or "custom"
    std::string dir;     // full path of its plug-in folder
    nlohmann::json doc;  // the whole document as read
};

// A manifest from the bytes of "plugin.json" (one JSON object in UTF-8; a leading byte-order mark
// is passed over); the error names what was wrong.
Result<ActionManifest> parseManifest(std::string_view bytes);
Result<ActionManifest> manifestFromJson(nlohmann::json doc);

// The written form of the record (keys in declaration order; the always-written keys present,
// the others only when set), and its text as "plugin.json" holds it.
nlohmann::ordered_json manifestJson(const ActionManifest& m);
std::string manifestText(const ActionManifest& m);

// An id that can name a folder, a cache entry or a page address unchanged: not empty, not "." or
// "..", no leading or trailing blank, no path separator, none of : * ? " < > | and no control
// character. Scans skip manifests whose id is anything else.
bool plainPluginId(std::string_view id);

// The kinds of plug-in, by the manifest's own keys.
bool isActionManifest(const ActionManifest& m);   // type exactly "action", cmd and label set
bool isThemeManifest(const ActionManifest& m);    // type exactly "theme", at least one icon slot
bool isPreviewManifest(const ActionManifest& m);  // "preview", or an action with a preview page
bool isCodecManifest(const ActionManifest& m);    // type "codec" (any case, blanks around), or any type with codecExts
// A file-system plug-in's capability object: type "filesystem" (any case, blanks around), a
// program and the object; none for every other plug-in.
const nlohmann::json* fileSystemCapability(const ActionManifest& m);

// The preview page entry: the trimmed `ui` of a "preview" plug-in, else the trimmed `previewUi`.
std::string previewUIOf(const ActionManifest& m);
// A blank entry passes; anything that is not a relative path inside the plug-in folder fails with
// "预览页入口非法：%s（须为插件目录内的相对路径，如 preview.html）".
Status validatePreviewEntry(std::string_view entry);
// Extensions split at blanks, commas, semicolons and tabs; trimmed, lower-cased, one leading dot
// dropped, empty parts dropped; order and repeats kept.
std::vector<std::string> previewExtsOf(std::string_view text);

}  // namespace tarvok
