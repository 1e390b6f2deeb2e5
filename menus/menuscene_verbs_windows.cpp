/*
 * Reads and edits the static verbs under a scene class's "shell" key, in the user's and the
 * machine's registry roots. Listing merges the two copies of a verb into one entry; editing opens
 * the copies that exist and applies the same change to each, so that the merged entry stays true.
 * Keys are opened for writing before the first value is touched. Key names with the handler prefix
 * are passed to the handler code when switched and refused when a single setting is edited.
 */
#include "menus/menuscene_verbs_windows.h"

#include <map>

#include "base/registry_windows.h"
#include "base/text.h"
#include "menus/menuscene_handlers_windows.h"
#include "menus/shellmenu_registry_windows.h"
#include "shell/iconspec_windows.h"

namespace tarvok {

namespace {

constexpr std::string_view kHandlerPrefix = "shellex:";

struct RootOf {
    HKEY root;
    bool user;
};
// The user's root comes first, and the listing relies on it: the first copy met provides the
// entry's label, command and icon.
const RootOf kRoots[] = {{HKEY_CURRENT_USER, true}, {HKEY_LOCAL_MACHINE, false}};

std::wstring shellPath(const std::string& cls) { return L"Software\\Classes\\" + toWide(cls) + L"\\shell"; }

bool hasString(HKEY key, const wchar_t* name) { return regString(key, name).has_value(); }

// Blank text counts as missing, but other text is returned as stored, with its outer spaces.
std::string notBlank(std::optional<std::string> text) {
    if (!text || trimView(*text).empty()) return {};
    return *text;
}

// Makes a map key under which two spellings of one registry key name meet, as the registry itself
// ignores case.
std::string lowerKeyName(const std::string& name) {
    std::wstring w = toWide(name);
    if (!w.empty()) CharLowerBuffW(w.data(), DWORD(w.size()));
    return toUtf8(w);
}

// A verb's key name as the page sends it may only name a key directly below "shell".
bool plainKeyName(const std::string& name) { return !name.empty() && name.find('\\') == std::string::npos; }

Error notFound(const std::string& cls, const std::string& keyName) {
    return Error("未找到菜单项 " + cls + "\\shell\\" + keyName + "（或权限不足）");
}

Error systemError(const std::string& prefix, LSTATUS rc) { return Error(prefix + win32Message(static_cast<unsigned long>(rc))); }

Status switchVerbCopy(HKEY key, bool enabled) {
    // Either value alone hides a verb in the listing, so enabling has to remove both. One that is
    // not there counts as removed.
    for (const wchar_t* name : {L"LegacyDisable", L"ProgrammaticAccessOnly"}) {
        if (enabled) {
            const LSTATUS rc = RegDeleteValueW(key, name);
            if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return fail(systemError("启用失败: ", rc));
        } else {
            const wchar_t empty[] = L"";
            const LSTATUS rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), sizeof empty);
            if (rc != ERROR_SUCCESS) return fail(systemError("禁用失败: ", rc));
        }
    }
    return {};
}

Status writeCommand(HKEY verbKey, const std::string& value) {
    // A verb may lack the "command" subkey, in which case it is created so that a command can be
    // set on it.
    UniqueHKey cmd = regOpen(verbKey, L"command", KEY_QUERY_VALUE | KEY_SET_VALUE);
    if (!cmd) {
        const LSTATUS rc = RegCreateKeyExW(verbKey, L"command", 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                                           cmd.put(), nullptr);
        if (rc != ERROR_SUCCESS) {
            cmd.reset();
            return fail(systemError("打开/创建 command 子键失败: ", rc));
        }
    }
    // The command line is the subkey's default value, hence the null name; empty text deletes it.
    return setRegValue(cmd.get(), nullptr, value);
}

}  // namespace

// Verbs come from a single class per scene, whereas the handlers of the same scene are read from
// two or three.
std::optional<std::string> menuSceneClass(const std::string& scene) {
    if (scene == "file") return "*";
    if (scene == "folder") return "Folder";
    if (scene == "directory") return "Directory";
    return std::nullopt;
}

MenuSceneItem sceneItemFromKey(HKEY verbKey, const std::string& verbName) {
    MenuSceneItem item;
    item.keyName = verbName;
    item.enabled = true;
    item.muiVerb = notBlank(regString(verbKey, L"MUIVerb"));
    item.label = resolveItemLabel(verbKey, verbName);
    if (UniqueHKey cmd = regOpen(verbKey, L"command", KEY_QUERY_VALUE)) item.command = regStringOr(cmd.get(), nullptr);
    // Needs item.command, so the command has to be read first.
    item.icon = resolveMenuIcon(verbKey, item.command);
    if (item.icon.empty()) item.icon = defaultMenuIconBase64();
    item.iconSpec = notBlank(regString(verbKey, L"Icon"));
    if (item.iconSpec.empty()) item.iconSpec = notBlank(regString(verbKey, L"IconResource"));
    // Presence alone counts for these values and the flags below; their text is not looked at.
    if (hasString(verbKey, L"LegacyDisable") || hasString(verbKey, L"ProgrammaticAccessOnly")) item.enabled = false;
    item.extended = hasString(verbKey, L"Extended");
    item.noWorkingDirectory = hasString(verbKey, L"NoWorkingDirectory");
    item.neverDefault = hasString(verbKey, L"NeverDefault");
    item.hasLUAshield = hasString(verbKey, L"HasLUAShield");
    const std::string position = regStringOr(verbKey, L"Position");
    // The match is exact: "Top" or any other text leaves the position "".
    if (position == "top" || position == "bottom") item.position = position;
    return item;
}

std::vector<MenuSceneItem> collectSceneItems(const std::string& scene) {
    std::vector<MenuSceneItem> items;
    const auto cls = menuSceneClass(scene);
    if (!cls) return items;
    std::map<std::string, size_t> seen;  // lower-cased key name -> entry
    for (const auto& [root, user] : kRoots) {
        UniqueHKey shell = regOpen(root, shellPath(*cls), KEY_READ);
        if (!shell) continue;
        for (const std::wstring& wname : regSubKeyNames(shell.get())) {
            UniqueHKey verbKey = regOpen(shell.get(), wname, KEY_READ);
            if (!verbKey) continue;
            MenuSceneItem item = sceneItemFromKey(verbKey.get(), toUtf8(wname));
            // The entry's future index is stored before it is moved into the list. "Open" under
            // the user's root gets 0; "open" under the machine's root then finds 0 and updates
            // that entry instead of adding a second.
            auto [it, fresh] = seen.emplace(lowerKeyName(item.keyName), items.size());
            if (fresh) {
                item.place = user ? kScenePlaceUser : kScenePlaceMachine;
                items.push_back(std::move(item));
                continue;
            }
            // The machine's copy of a verb the user also has: one entry, shown while either copy is.
            MenuSceneItem& listed = items[it->second];
            listed.place = kScenePlaceBoth;
            listed.enabled = listed.enabled || item.enabled;
        }
    }
    return items;
}

// Gives the writable keys of a verb, the user's copy before the machine's. On success there is at
// least one; a copy that exists but cannot be opened for writing fails the whole call.
Result<std::vector<UniqueHKey>> openSceneItemKeys(const std::string& scene, const std::string& keyName) {
    const auto cls = menuSceneClass(scene);
    if (!cls) return fail("未知场景: " + scene);
    if (!plainKeyName(keyName)) return fail(notFound(*cls, keyName));
    const std::wstring path = shellPath(*cls) + L"\\" + toWide(keyName);
    std::vector<UniqueHKey> keys;
    for (const auto& [root, user] : kRoots) {
        // This read-only open tells a missing copy, which is skipped, from one that is present but
        // locked against changes, which is an error.
        if (!regOpen(root, path, KEY_QUERY_VALUE)) continue;
        // The right to create subkeys is needed by writeCommand, which may have to add "command".
        UniqueHKey key = regOpen(root, path, KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS);
        if (!key) return fail(notFound(*cls, keyName));  // the copy is there but may not be changed
        keys.push_back(std::move(key));
    }
    if (keys.empty()) return fail(notFound(*cls, keyName));
    return keys;
}

// Empty text deletes the value instead of storing an empty string, and deleting one that is
// missing succeeds. That is how a flag is turned off, since the listing checks only that the value
// exists.
Status setRegValue(HKEY key, const wchar_t* name, const std::string& text) {
    if (name && !*name) name = nullptr;
    LSTATUS rc;
    if (text.empty()) {
        rc = RegDeleteValueW(key, name);
        if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
    } else {
        const std::wstring w = toWide(text);
        // The size counts the terminator and is in bytes: "open" is (4 + 1) * 2 = 10.
        rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                            DWORD((w.size() + 1) * sizeof(wchar_t)));
    }
    if (rc != ERROR_SUCCESS) return fail(Error(win32Message(static_cast<unsigned long>(rc))));
    return {};
}

Status setMenuSceneItemEnabled(const std::string& rawScene, const std::string& rawKeyName, bool enabled) {
    const std::string scene = trim(rawScene);
    const std::string keyName = trim(rawKeyName);
    if (keyName.starts_with(kHandlerPrefix)) {
        const std::string rest = keyName.substr(kHandlerPrefix.size());
        // Splits at the first colon: "shellex:Directory\Background:Foo" gives class
        // "Directory\Background" and key "Foo". Any later colon stays in the key name.
        const size_t colon = rest.find(':');
        // Refuses a name with no colon, with an empty class or with an empty key.
        if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size())
            return fail("COM 处理器键名格式错误: " + keyName);
        return setComHandlerEnabled(scene, rest.substr(0, colon), rest.substr(colon + 1), enabled);
    }
    auto keys = openSceneItemKeys(scene, keyName);
    if (!keys) return fail(keys.error());
    for (const UniqueHKey& key : *keys) {
        if (auto st = switchVerbCopy(key.get(), enabled); !st) return st;
    }
    return {};
}

Status updateMenuSceneSetting(const std::string& rawScene, const std::string& rawKeyName, const std::string& setting,
                              const std::string& value) {
    const std::string scene = trim(rawScene);
    const std::string keyName = trim(rawKeyName);
    if (keyName.starts_with(kHandlerPrefix)) return fail("COM 处理器条目不支持单项属性编辑");
    auto keys = openSceneItemKeys(scene, keyName);
    if (!keys) return fail(keys.error());

    // Stays null only for "command", which is written through writeCommand and never uses it.
    const wchar_t* valueName = nullptr;
    std::string text = value;
    bool command = false;
    if (setting == "icon") {
        valueName = L"Icon";
        text = trim(value);
    } else if (setting == "command") {
        // The command line is stored as sent, while icon and muiVerb are trimmed.
        command = true;
    } else if (setting == "muiVerb") {
        valueName = L"MUIVerb";
        text = trim(value);
    } else if (setting == "extended") {
        // For this and the other flags, empty text removes the value and any other text sets it.
        valueName = L"Extended";
    } else if (setting == "position") {
        valueName = L"Position";
        // "default" becomes empty text, which deletes the Position value.
        if (text == "default") text.clear();
        if (!text.empty() && text != "top" && text != "bottom")
            return fail("无效位置: " + value + "（应为 top/bottom/default）");
    } else if (setting == "hasLUAshield") {
        valueName = L"HasLUAShield";
    } else if (setting == "neverDefault") {
        valueName = L"NeverDefault";
    } else if (setting == "noWorkingDirectory") {
        valueName = L"NoWorkingDirectory";
    } else {
        // Returned before the write loop, so an unknown setting changes nothing.
        return fail("未知设置项: " + setting);
    }
    // Every opened copy gets the same change; the first failure ends the loop and is returned.
    for (const UniqueHKey& key : *keys) {
        auto st = command ? writeCommand(key.get(), text) : setRegValue(key.get(), valueName, text);
        if (!st) return st;
    }
    return {};
}

}  // namespace tarvok
