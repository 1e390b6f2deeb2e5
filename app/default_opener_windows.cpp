/*
 * Edits the shell's class keys under the current user and keeps a JSON record of what they held
 * before. Registering a key saves a snapshot to the record first and writes the command after;
 * unregistering removes the command, restores from the record and then drops the entry.
 * `setScopes` unregisters every key before it registers the chosen ones, while `repair` touches
 * only keys whose command is stale. Both hold the mutex throughout and load the record afresh,
 * since their steps read and rewrite the same file.
 */
#include "app/default_opener.h"

#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>

#include <mutex>

#include "base/document_file.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/registry_tree_windows.h"
#include "base/registry_windows.h"
#include "base/text.h"
#include "shell/regread_windows.h"

namespace tarvok {

namespace {

using Json = nlohmann::json;

constexpr char kDirectory[] = "Software\\Classes\\Directory\\shell";
constexpr char kDrive[] = "Software\\Classes\\Drive\\shell";
constexpr char kFolder[] = "Software\\Classes\\Folder\\shell";
constexpr char kThisPc[] = "Software\\Classes\\CLSID\\{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\shell";
constexpr char kAppEntry[] = "Software\\Classes\\Applications\\Tarvok.exe";
// Lower case, because `isStaleFMCommand` compares it with a lowered file name.
constexpr char kProgramFile[] = "tarvok.exe";
constexpr char kRecordName[] = "default-opener.json";

std::wstring w(const std::string& s) { return toWide(s); }

bool ownedBy(std::string_view command, const std::string& exe) {
    return isFMCommand(command, exe) || isStaleFMCommand(command);
}

// ---- the record: what each class key held before the program first wrote to it -------------

struct KeyRecord {
    std::vector<std::string> created;    // keys that didn't exist, deepest first
    // Absent when the key had no default value; restoring then means deleting the one that
    // registering set.
    std::optional<RegValueCopy> verb;    // the shell key's default value
    // Absent when there was no "open" key, which lets unregistering remove that key once it is
    // empty.
    std::optional<RegTreeCopy> open;     // "open" below the shell key
};

// Absent parts are written as null rather than left out, because `recordFromJson` reads them with
// at(), which throws on a missing name.
Json recordToJson(const KeyRecord& r) {
    return {{"created", r.created}, {"verb", r.verb ? Json(*r.verb) : Json(nullptr)},
            {"open", r.open ? Json(*r.open) : Json(nullptr)}};
}

// An entry of the wrong shape counts as no record: registering then takes a new snapshot, and
// unregistering has nothing to put back.
std::optional<KeyRecord> recordFromJson(const Json& j) {
    try {
        KeyRecord r;
        r.created = j.at("created").get<std::vector<std::string>>();
        if (!j.at("verb").is_null()) r.verb = j.at("verb").get<RegValueCopy>();
        if (!j.at("open").is_null()) r.open = j.at("open").get<RegTreeCopy>();
        return r;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

class Record {
public:
    // A file that can't be read, isn't JSON or lacks a "keys" object leaves the record empty. The
    // parser is told not to throw; it returns a discarded value instead, for which is_object() is
    // false.
    Record(DocumentFile& file, std::string path) : file_(file), path_(std::move(path)) {
        auto bytes = file_.read(path_);
        if (!bytes) return;
        Json j = Json::parse(*bytes, nullptr, false);
        if (j.is_object() && j.contains("keys") && j["keys"].is_object()) doc_ = j["keys"];
    }
    std::optional<KeyRecord> find(const std::string& key) const {
        auto it = doc_.find(key);
        return it == doc_.end() ? std::nullopt : recordFromJson(*it);
    }
    // Saves at once, so that the record is written before the caller changes the registry.
    Status put(const std::string& key, const KeyRecord& r) {
        doc_[key] = recordToJson(r);
        return save();
    }
    Status drop(const std::string& key) {
        // Without an entry the file isn't rewritten.
        if (!doc_.contains(key)) return {};
        doc_.erase(key);
        return save();
    }

private:
    Status save() {
        Json out = {{"keys", doc_}};
        if (auto s = file_.write(path_, out.dump(2)); !s)
            return fail(Error::wrap("无法保存注册表备份 " + path_ + ": " + s.error().message(), s.error()));
        return {};
    }
    DocumentFile& file_;
    std::string path_;
    Json doc_ = Json::object();
};

// What `shellKey` holds now, with any registration of ours left out of it.
KeyRecord snapshot(const std::string& shellKey, const std::string& exe) {
    KeyRecord r;
    // Climbs until a key exists. If "Software\Classes" exists but "Directory" below it doesn't,
    // this collects "...\Directory\shell" and then "...\Directory", the order in which they can
    // later be deleted as empty.
    for (std::string k = shellKey; !k.empty() && !regKeyExists(HKEY_CURRENT_USER, w(k)); k = parentDir(k)) {
        r.created.push_back(k);
        // A name without a backslash is the topmost key, so the climb ends there.
        if (k.find('\\') == std::string::npos) break;
    }
    {
        UniqueHKey key = regOpen(HKEY_CURRENT_USER, w(shellKey), KEY_QUERY_VALUE);
        r.verb = regCopyValue(key.get(), nullptr);
    }
    r.open = regCopyTree(HKEY_CURRENT_USER, w(shellKey + "\\open"));
    if (r.open) {
        for (auto& [name, sub] : r.open->keys) {
            // The program's own command must not enter the record, or disabling would restore the
            // very registration it is meant to remove. This matters when the record is made over a
            // stale command.
            if (!iequalsAscii(name, "command")) continue;
            std::erase_if(sub.values, [&](const RegValueCopy& v) {
                // Only a textual default value can be the command; other values, such as
                // DelegateExecute, stay in the snapshot.
                if (!v.name.empty() || (v.type != REG_SZ && v.type != REG_EXPAND_SZ)) return false;
                // Registry strings are raw bytes and may end in one null, several or none, so the
                // trailing ones are cut before the comparison.
                std::wstring text(reinterpret_cast<const wchar_t*>(v.data.data()), v.data.size() / sizeof(wchar_t));
                while (!text.empty() && text.back() == L'\0') text.pop_back();
                return ownedBy(toUtf8(text), exe);
            });
        }
    }
    return r;
}

bool hasSubKey(const std::optional<RegTreeCopy>& tree, std::string_view name) {
    if (!tree) return false;
    for (const auto& [n, sub] : tree->keys)
        if (iequalsAscii(n, name)) return true;
    return false;
}

Status writeFailed(const std::string& shellKey, LSTATUS rc) {
    return fail(Error::wrap("写入 " + shellKey + " 失败: " + win32Message(static_cast<unsigned long>(rc)),
                            Error(win32Message(static_cast<unsigned long>(rc)))));
}

// ---- one class key -------------------------------------------------------------------------

void keepFirst(Status& first, Status s) {
    // A Status is false when it holds an error. Keeping only the first lets the later steps still
    // run without hiding what went wrong first.
    if (!s && first) first = std::move(s);
}

Status setShellDefaultVerb(const std::string& shellKey, bool on) {
    UniqueHKey key;
    LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, w(shellKey).c_str(), 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                                 nullptr, key.put(), nullptr);
    if (rc != ERROR_SUCCESS) return writeFailed(shellKey, rc);
    if (on) {
        const wchar_t open[] = L"open";
        // sizeof counts the terminator too: 5 characters of 2 bytes, 10 in all.
        rc = RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(open), sizeof(open));
        if (rc != ERROR_SUCCESS) return writeFailed(shellKey, rc);
    }
    return {};
}

Status registerShellOpen(Record& record, const std::string& shellKey, const std::string& exe) {
    // An existing record is kept. A second snapshot would see the key as the program itself left
    // it, and the original state would be lost.
    if (!record.find(shellKey)) {
        // If the record can't be saved, the registry stays untouched, since there would be no way
        // back.
        if (auto s = record.put(shellKey, snapshot(shellKey, exe)); !s) return s;
    }
    UniqueHKey key;
    // Creates the missing parent keys as well; the snapshot has already listed those it has to
    // remove later.
    LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, w(shellKey + "\\open\\command").c_str(), 0, nullptr, 0,
                                 KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key.put(), nullptr);
    if (rc != ERROR_SUCCESS) return writeFailed(shellKey, rc);
    const std::wstring command = w(defaultFMCommand(exe));
    rc = RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                        DWORD((command.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) return writeFailed(shellKey, rc);
    // A delegate beside the command would run in its place; the record keeps it for later.
    RegDeleteValueW(key.get(), L"DelegateExecute");
    // Comes last, so "open" is made the default verb only after its command is in place.
    return setShellDefaultVerb(shellKey, true);
}

// Puts the key's default verb back when it still reads the "open" that registering set: the
// recorded one, or none when there was none. Another verb set since is left alone.
Status restoreDefaultVerb(const std::string& shellKey, const std::optional<KeyRecord>& rec) {
    UniqueHKey key = regOpen(HKEY_CURRENT_USER, w(shellKey), KEY_QUERY_VALUE | KEY_SET_VALUE);
    if (!key || regString(key.get(), nullptr) != std::optional<std::string>("open")) return {};
    // A recorded "none", for example, replaces "open" again. Without a recorded verb the value is
    // deleted, and one already gone is no error.
    if (rec && rec->verb) return regRestoreValue(key.get(), *rec->verb);
    LSTATUS rc = RegDeleteValueW(key.get(), nullptr);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return writeFailed(shellKey, rc);
    return {};
}

// The delegate that registering removed from "open\command", as the record holds it.
std::optional<RegValueCopy> recordedDelegate(const std::optional<KeyRecord>& rec) {
    if (!rec || !rec->open) return std::nullopt;
    for (const auto& [name, sub] : rec->open->keys) {
        if (!iequalsAscii(name, "command")) continue;
        for (const auto& v : sub.values)
            if (iequalsAscii(v.name, "DelegateExecute")) return v;
    }
    return std::nullopt;
}

// Removes the program's registration under `shellKey` and puts back what the record holds.
// A command another program wrote since is left as it is; what else registering changed (the
// default verb, the removed delegate) goes back wherever that program left it as registering
// left it. The record, which no longer describes the key, is dropped. `touchVerb`: the program set
// the key's default verb.
Status unregisterShellOpen(Record& record, const std::string& shellKey, const std::string& exe, bool touchVerb) {
    const std::string current = readShellOpenCommand(shellKey);
    // A copy, so it stays usable after the entry is dropped from the record.
    std::optional<KeyRecord> rec = record.find(shellKey);
    const std::string openKey = shellKey + "\\open";
    const std::string commandKey = openKey + "\\command";
    // Another program has taken the key over. Without a record it is unknown what registering
    // changed, so nothing is touched.
    if (!current.empty() && !ownedBy(current, exe)) {
        if (!rec) return {};
        Status first;
        if (auto delegate = recordedDelegate(rec)) {
            UniqueHKey key = regOpen(HKEY_CURRENT_USER, w(commandKey), KEY_QUERY_VALUE | KEY_SET_VALUE);
            // The delegate returns only where none exists; one that the other program wrote is
            // kept.
            if (key && !regCopyValue(key.get(), toWide(delegate->name).c_str()))
                keepFirst(first, regRestoreValue(key.get(), *delegate));
        }
        if (touchVerb) keepFirst(first, restoreDefaultVerb(shellKey, rec));
        keepFirst(first, record.drop(shellKey));
        return first;
    }
    // With neither a command nor a record there is nothing to undo. An empty command with a record
    // goes on, which lets an interrupted removal be completed by a later call.
    if (current.empty() && !rec) return {};

    Status first;
    // Deleted explicitly, because the recorded tree may hold no command value that would replace
    // it.
    if (!current.empty()) {
        UniqueHKey key = regOpen(HKEY_CURRENT_USER, w(commandKey), KEY_SET_VALUE);
        LSTATUS rc = key ? RegDeleteValueW(key.get(), nullptr) : ERROR_FILE_NOT_FOUND;
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) first = writeFailed(shellKey, rc);
    }
    if (rec && rec->open) {
        if (auto s = regRestoreTree(HKEY_CURRENT_USER, w(openKey), *rec->open); !s && first) first = s;
    }
    if (touchVerb) keepFirst(first, restoreDefaultVerb(shellKey, rec));
    // Keys that existed before registering stay even when empty. The others go only if empty, the
    // child before its parent, so anything added there since keeps its key.
    const std::optional<RegTreeCopy> before = rec ? rec->open : std::nullopt;
    if (!hasSubKey(before, "command")) regDeleteKeyIfEmpty(HKEY_CURRENT_USER, w(commandKey));
    if (!before) regDeleteKeyIfEmpty(HKEY_CURRENT_USER, w(openKey));
    if (rec) {
        // The list runs deepest first, so removing one key can leave its parent empty for the next
        // step.
        for (const auto& k : rec->created) regDeleteKeyIfEmpty(HKEY_CURRENT_USER, w(k));
    }
    // Dropped after the restoring steps, so the saved state is still on disk if the process ends
    // midway.
    if (auto s = record.drop(shellKey); !s && first) first = s;
    return first;
}

// The application entry is the program's own key: its command goes, and each key with it that
// is left empty (a "NoOpenWith" value of the open-with settings keeps the entry).
void removeAppEntry() {
    const std::string command = std::string(kAppEntry) + "\\shell\\open\\command";
    if (UniqueHKey key = regOpen(HKEY_CURRENT_USER, w(command), KEY_SET_VALUE)) RegDeleteValueW(key.get(), nullptr);
    // Ordered from the deepest key up, since a key that still has a subkey isn't empty.
    for (std::string k : {command, std::string(kAppEntry) + "\\shell\\open", std::string(kAppEntry) + "\\shell",
                          std::string(kAppEntry)})
        regDeleteKeyIfEmpty(HKEY_CURRENT_USER, w(k));
}

void writeAppEntry(const std::string& exe) {
    UniqueHKey key;
    // A failure isn't reported: the entry is an extra beside the class keys, and the callers'
    // result doesn't depend on it.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, w(std::string(kAppEntry) + "\\shell\\open\\command").c_str(), 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return;
    const std::wstring command = w(defaultFMCommand(exe));
    RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   DWORD((command.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

void to_json(nlohmann::json& j, const DefaultFmState& s) { j = {{"scopes", s.scopes}, {"enabled", s.enabled}}; }
void to_json(nlohmann::ordered_json& j, const DefaultFmState& s) { j = {{"scopes", s.scopes}, {"enabled", s.enabled}}; }

// " Drives", "dirs", "DRIVES", "x" gives "drives", "dirs". A list with no known scope comes back
// empty, which differs from absent.
std::optional<std::vector<std::string>> sanitizeFmScopes(const std::optional<std::vector<std::string>>& scopes) {
    if (!scopes) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& raw : *scopes) {
        std::string s = lowerText(trim(raw));
        if (s != "dirs" && s != "drives" && s != "pc") continue;
        if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
    }
    return out;
}

Result<OpenerTarget> currentOpenerTarget() {
    std::string exe = exePath();
    if (exe.empty()) return fail("无法定位可执行文件: " + win32Message(GetLastError()));
    auto dir = productConfigDir();
    if (!dir) return fail(dir.error());
    return OpenerTarget{std::move(exe), joinPath(*dir, kRecordName)};
}

// The shell puts the opened item's path in place of %1; both parts are quoted because either may
// contain spaces.
std::string defaultFMCommand(const std::string& exe) { return "\"" + exe + "\" \"%1\""; }

bool isFMCommand(std::string_view command, const std::string& exe) {
    if (command.empty() || exe.empty()) return false;
    // The closing quote is part of the comparison, so "C:\A\Tarvok.exe" followed by any arguments
    // matches, but "C:\A\Tarvok.exe.bak" doesn't.
    const std::string quoted = "\"" + exe + "\"";
    if (command.size() < quoted.size()) return false;
    return lowerText(command.substr(0, quoted.size())) == lowerText(quoted);
}

bool isStaleFMCommand(std::string_view command) {
    if (command.size() < 2 || command[0] != '"') return false;
    const size_t end = command.find('"', 1);
    if (end == std::string_view::npos) return false;
    const std::string path(command.substr(1, end - 1));
    const bool absolute = (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
                          path.starts_with("\\\\");
    if (!absolute || lowerText(baseName(path)) != kProgramFile) return false;
    if (GetFileAttributesW(w(path).c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD err = GetLastError();
    // Only a "not found" answer proves the program gone. Access denied, for example, leaves the
    // registration to its owner.
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

std::string readShellOpenCommand(const std::string& shellKey) {
    UniqueHKey key = regOpen(HKEY_CURRENT_USER, w(shellKey + "\\open\\command"), KEY_QUERY_VALUE);
    return regStringOr(key.get(), nullptr);
}

bool isDefaultFileManagerEnabled(const std::string& exe) {
    // Folder is checked too: `setScopes` never registers it, but an older registration there still
    // makes the program the opener.
    for (const char* k : {kDirectory, kDrive, kFolder, kThisPc}) {
        if (isFMCommand(readShellOpenCommand(k), exe)) return true;
    }
    return false;
}

Status DefaultOpener::setScopes(const OpenerTarget& target, bool enabled,
                                const std::optional<std::vector<std::string>>& scopes) {
    // An empty path would match no existing registration and would write a command that starts
    // nothing.
    if (target.exe.empty()) return fail("无法定位可执行文件: 路径为空");
    std::lock_guard lock(mu_);
    Record record(recordFile_, target.recordPath);
    Status first;
    // All four keys are undone even when enabling, so scopes no longer chosen are cleared and the
    // chosen ones get a snapshot of the restored state.
    keepFirst(first, unregisterShellOpen(record, kDirectory, target.exe, true));
    keepFirst(first, unregisterShellOpen(record, kDrive, target.exe, true));
    // Folder passes false, so its default verb is left alone even if it reads "open".
    keepFirst(first, unregisterShellOpen(record, kFolder, target.exe, false));
    keepFirst(first, unregisterShellOpen(record, kThisPc, target.exe, true));
    removeAppEntry();
    if (enabled) {
        // The default pair stands in only for an absent list; an empty one registers no class key.
        const auto chosen = sanitizeFmScopes(scopes).value_or(std::vector<std::string>{"dirs", "drives"});
        for (const auto& scope : chosen) {
            // Sanitising has left just three possible names, so the last branch can only be "pc".
            const char* key = scope == "dirs" ? kDirectory : scope == "drives" ? kDrive : kThisPc;
            keepFirst(first, registerShellOpen(record, key, target.exe));
        }
        writeAppEntry(target.exe);
    }
    // Sent after errors too, since some of the steps may have taken effect.
    shChangeNotify(SHCNE_ASSOCCHANGED, 0, nullptr, nullptr);
    return first;
}

Result<bool> DefaultOpener::repair(const OpenerTarget& target) {
    if (target.exe.empty()) return fail("无法定位可执行文件: 路径为空");
    std::lock_guard lock(mu_);
    Record record(recordFile_, target.recordPath);
    Status first;
    bool changed = false;
    for (const char* k : {kDirectory, kDrive, kThisPc}) {
        // A key without a command reads as "", which isn't stale, so repairing never adds a scope
        // the user hasn't enabled.
        if (!isStaleFMCommand(readShellOpenCommand(k))) continue;
        // Registers over the stale command without unregistering, so an existing record still
        // describes the state before the first registration.
        keepFirst(first, registerShellOpen(record, k, target.exe));
        changed = true;
    }
    if (isStaleFMCommand(readShellOpenCommand(kFolder))) {
        keepFirst(first, unregisterShellOpen(record, kFolder, target.exe, false));
        changed = true;
    }
    // `readShellOpenCommand` appends "\open\command" itself, so it is given the path down to
    // "shell".
    if (isStaleFMCommand(readShellOpenCommand(std::string(kAppEntry) + "\\shell"))) {
        writeAppEntry(target.exe);
        changed = true;
    }
    if (changed) shChangeNotify(SHCNE_ASSOCCHANGED, 0, nullptr, nullptr);
    // An error takes precedence over the answer, even when some keys were changed and the shell
    // was told.
    if (!first) return fail(first.error());
    return changed;
}

void shChangeNotify(long event, unsigned flags, const void* item1, const void* item2) {
    SHChangeNotify(event, flags, item1, item2);
}

}  // namespace tarvok
