// The user's system-level settings: the record kept in "settings.json" of the
// program's configuration folder (kProductFolderName), how it is read (with the missing-key rules),
// how it is written, and the store with the one lock over every change.
//
// Every reader reads the file afresh without the settings lock; every change
// goes through `SettingsStore::update`, which reads, changes and writes the whole
// record under the settings lock. The document is replaced atomically, so a
// reader sees either the old or the new document whole, never a torn one.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/document_file.h"
#include "base/error.h"

namespace tarvok {

// A user's override of one page shortcut; both texts are stored trimmed.
struct ShortcutOverride {
    std::string combo;
    std::string scope;
    bool operator==(const ShortcutOverride&) const = default;
};

struct SystemSettings {
    bool autoStart = false;
    bool saveWindowSize = true;
    bool closeToTray = false;
    bool autoCheckUpdate = true;
    bool restoreSession = false;
    std::optional<std::vector<std::string>> defaultFmScopes;  // null when the user never chose
    int winW = 0;
    int winH = 0;
    bool winMaximized = false;
    bool showWindowHotkeyEnabled = false;
    std::string showWindowHotkey;
    std::map<std::string, ShortcutOverride> shortcuts;  // left out of the document when empty
    std::string actionDirMode;                          // left out when empty (reads as "builtin")
    // Font module id -> its setting. Owned by the font settings; kept here as it was stored.
    nlohmann::json fontSettings = nlohmann::json::object();  // left out when null or empty

    bool operator==(const SystemSettings&) const = default;
};

// The document form: keys in the order written, empty optional parts left out.
nlohmann::ordered_json settingsToJson(const SystemSettings& s);
void to_json(nlohmann::json& j, const SystemSettings& s);  // the same, for page results
void to_json(nlohmann::ordered_json& j, const SystemSettings& s);
// The document text: two-space indent, no trailing line break.
Result<std::string> encodeSettings(const SystemSettings& s);

// Decodes document bytes with the missing-key rules: undecodable bytes give the defaults with
// "saveWindowSize", "autoCheckUpdate" and "restoreSession" true; a decodable document keeps its
// values and only those three flags are filled with true when their key is absent. A value of
// the wrong type reads as if its key were absent.
SystemSettings decodeSettings(std::string_view bytes);

// The settings a missing or unreadable document gives ("restoreSession" false).
SystemSettings noDocumentSettings();

// "settings.json" in the program's folder (kProductFolderName) of the user configuration folder.
Result<std::string> settingsPath();
// The same file name inside a given configuration folder.
std::string settingsPathIn(const std::string& configDir);

// The settings document of the program, read and written through its own document file, with the
// settings lock that serialises every read-change-write of it.
class SettingsStore {
public:
    // Reads the document afresh; never fails (a missing path or file gives the defaults).
    SystemSettings read();
    SystemSettings readAt(const std::string& path);

    // Writes the whole record atomically (temporary name, then replace), creating the folder.
    // Changes go through `update`, which holds the settings lock.
    Status writeAt(const std::string& path, const SystemSettings& s);

    // One read-change-write of the document under the settings lock. The change sees the current
    // document; its error (path, folder, encoding, write) is returned unchanged. Side effects of a
    // change (registry, hotkeys) belong after this returns, outside the lock.
    Status update(const std::function<void(SystemSettings&)>& change);
    // As above, but writes only when `change` returns true (nothing to do otherwise).
    Status updateIf(const std::function<bool(SystemSettings&)>& change);
    // The same change on a document at a given path (under the same lock).
    Status updateAt(const std::string& path, const std::function<bool(SystemSettings&)>& change);

    // The active plug-in folder mode: "custom" when the stored mode, trimmed, is exactly "custom".
    std::string actionDirMode();

private:
    std::mutex changeMu_;  // the settings lock
    DocumentFile file_;
};

std::string normaliseActionDirMode(std::string_view mode);

// The start-with-Windows entry: the current user's Run value named kProductFolderName.
Status setAutostart(bool on);

}  // namespace tarvok
