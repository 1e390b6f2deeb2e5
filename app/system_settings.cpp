/*
 * Turns the settings record into JSON and back, and runs each change as a locked read, edit and
 * write of the whole document. Decoding starts from preset defaults and overwrites only what the
 * document holds in the right type, so reading yields a usable record whatever the bytes are.
 * Encoding writes only the fields listed in fillJson: a new field must be added there and in
 * decodeSettings, or the next change drops it from the file. Reads take no lock; the change
 * functions all end in updateAt, which does.
 */
#include "app/system_settings.h"

#include <winsock2.h>
#include <windows.h>

#include <climits>
#include <mutex>

#include "base/document_file.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"

namespace tarvok {

namespace {

using OJson = nlohmann::ordered_json;
using Json = nlohmann::json;

// Shared by both JSON types. The ordered one keeps keys as inserted, so the order of these
// assignments is the key order in the file; the plain one sorts them by name.
template <class J>
void fillJson(J& j, const SystemSettings& s) {
    j = J::object();
    j["autoStart"] = s.autoStart;
    j["saveWindowSize"] = s.saveWindowSize;
    j["closeToTray"] = s.closeToTray;
    j["autoCheckUpdate"] = s.autoCheckUpdate;
    j["restoreSession"] = s.restoreSession;
    // Null and an empty list stay distinct: null means never chosen, [] means chosen with nothing
    // in it, and decodeSettings keeps them apart.
    j["defaultFmScopes"] = s.defaultFmScopes ? J(*s.defaultFmScopes) : J(nullptr);
    j["winW"] = s.winW;
    j["winH"] = s.winH;
    j["winMaximized"] = s.winMaximized;
    j["showWindowHotkeyEnabled"] = s.showWindowHotkeyEnabled;
    j["showWindowHotkey"] = s.showWindowHotkey;
    if (!s.shortcuts.empty()) {
        J m = J::object();
        for (const auto& [id, o] : s.shortcuts) {
            J entry = J::object();
            entry["combo"] = o.combo;
            entry["scope"] = o.scope;
            m[id] = std::move(entry);
        }
        j["shortcuts"] = std::move(m);
    }
    if (!s.actionDirMode.empty()) j["actionDirMode"] = s.actionDirMode;
    if (!s.fontSettings.is_null() && !s.fontSettings.empty()) j["fontSettings"] = J(s.fontSettings);
}

// Reads one key when it is present with the right type; otherwise leaves `out` alone.
void readBool(const Json& doc, const char* key, bool& out) {
    auto it = doc.find(key);
    if (it != doc.end() && it->is_boolean()) out = it->get<bool>();
}
void readInt(const Json& doc, const char* key, int& out) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_number()) return;
    // Clamped, so an absurd stored number can't overflow the conversion.
    double v = it->get<double>();
    // A fraction is cut towards zero: 12.9 gives 12, while 1e12 gives INT_MAX.
    out = v <= INT_MIN ? INT_MIN : v >= INT_MAX ? INT_MAX : static_cast<int>(v);
}
void readText(const Json& doc, const char* key, std::string& out) {
    auto it = doc.find(key);
    if (it != doc.end() && it->is_string()) out = it->get<std::string>();
}
std::string textOf(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The common base of both default sets: it switches off the flags that the record's own
// initialisers turn on, so each caller states which ones it wants true.
SystemSettings zeroSettings() {
    SystemSettings s;
    s.saveWindowSize = false;
    s.autoCheckUpdate = false;
    s.restoreSession = false;
    s.fontSettings = Json::object();
    return s;
}

}  // namespace

OJson settingsToJson(const SystemSettings& s) {
    OJson j;
    fillJson(j, s);
    return j;
}

void to_json(Json& j, const SystemSettings& s) { fillJson(j, s); }
void to_json(OJson& j, const SystemSettings& s) { fillJson(j, s); }

// dump throws when a text is not valid UTF-8. Turning that into an error makes writeAt stop before
// it touches the file.
Result<std::string> encodeSettings(const SystemSettings& s) {
    try {
        return settingsToJson(s).dump(2);
    } catch (const std::exception& e) {
        return fail(std::string("设置编码失败: ") + e.what());
    }
}

// Differs from the defaults in decodeSettings only in restoreSession, which stays false when there
// is no document to read.
SystemSettings noDocumentSettings() {
    SystemSettings s = zeroSettings();
    s.saveWindowSize = true;
    s.autoCheckUpdate = true;
    return s;
}

SystemSettings decodeSettings(std::string_view bytes) {
    SystemSettings s = zeroSettings();
    // Set before parsing, so these values hold both for undecodable bytes and for a document that
    // lacks the keys.
    s.saveWindowSize = true;
    s.autoCheckUpdate = true;
    s.restoreSession = true;

    // The last argument turns exceptions off: bad input comes back as a discarded value, which is
    // tested next.
    Json doc = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return s;  // undecodable: the three flags true

    readBool(doc, "autoStart", s.autoStart);
    readBool(doc, "saveWindowSize", s.saveWindowSize);
    readBool(doc, "closeToTray", s.closeToTray);
    readBool(doc, "autoCheckUpdate", s.autoCheckUpdate);
    readBool(doc, "restoreSession", s.restoreSession);
    if (auto it = doc.find("defaultFmScopes"); it != doc.end() && it->is_array()) {
        // Elements that are not texts are skipped, and an array left with none still counts as a
        // choice: the list is set but empty.
        std::vector<std::string> scopes;
        for (const auto& v : *it)
            if (v.is_string()) scopes.push_back(v.get<std::string>());
        s.defaultFmScopes = std::move(scopes);
    }
    readInt(doc, "winW", s.winW);
    readInt(doc, "winH", s.winH);
    readBool(doc, "winMaximized", s.winMaximized);
    readBool(doc, "showWindowHotkeyEnabled", s.showWindowHotkeyEnabled);
    readText(doc, "showWindowHotkey", s.showWindowHotkey);
    if (auto it = doc.find("shortcuts"); it != doc.end() && it->is_object()) {
        for (const auto& [id, v] : it->items()) {
            // An entry that is not an object is dropped alone; one that lacks "combo" or "scope"
            // is kept with an empty text there.
            if (!v.is_object()) continue;
            s.shortcuts[id] = ShortcutOverride{textOf(v, "combo"), textOf(v, "scope")};
        }
    }
    readText(doc, "actionDirMode", s.actionDirMode);
    if (auto it = doc.find("fontSettings"); it != doc.end() && it->is_object()) s.fontSettings = *it;
    return s;
}

std::string settingsPathIn(const std::string& configDir) {
    return joinPath(joinPath(configDir, kProductFolderName), "settings.json");
}

Result<std::string> settingsPath() {
    auto dir = userConfigDir();
    if (!dir) return fail(dir.error());
    return settingsPathIn(*dir);
}

// A failed read is not reported: the caller gets the no-document defaults and can't tell the two
// apart.
SystemSettings SettingsStore::readAt(const std::string& path) {
    auto bytes = file_.read(path);
    if (!bytes) return noDocumentSettings();
    return decodeSettings(*bytes);
}

SystemSettings SettingsStore::read() {
    auto path = settingsPath();
    if (!path) return noDocumentSettings();
    return readAt(*path);
}

Status SettingsStore::writeAt(const std::string& path, const SystemSettings& s) {
    auto text = encodeSettings(s);
    if (!text) return fail(text.error());
    return file_.write(path, *text);
}

Status SettingsStore::updateAt(const std::string& path, const std::function<bool(SystemSettings&)>& change) {
    // Held from the read to the end of the write, so two changes at once can't both start from the
    // same old record and lose one. The callback runs under this lock, which is not recursive: it
    // must not call an update method of the same store.
    std::lock_guard lock(changeMu_);
    SystemSettings s = readAt(path);
    // A refused change counts as success, with the file left as it was.
    if (!change(s)) return {};
    return writeAt(path, s);
}

Status SettingsStore::updateIf(const std::function<bool(SystemSettings&)>& change) {
    auto path = settingsPath();
    // With no configuration folder the callback is never run.
    if (!path) return fail(path.error());
    return updateAt(*path, change);
}

Status SettingsStore::update(const std::function<void(SystemSettings&)>& change) {
    return updateIf([&](SystemSettings& s) {
        change(s);
        return true;
    });
}

// The comparison is case-sensitive: "Custom" gives "builtin", as does an empty mode.
std::string normaliseActionDirMode(std::string_view mode) { return trimView(mode) == "custom" ? "custom" : "builtin"; }

std::string SettingsStore::actionDirMode() { return normaliseActionDirMode(read().actionDirMode); }

}  // namespace tarvok
