// Page methods that read and change "settings.json". Each change is one
// read-change-write under the settings lock; a side effect (the Run entry)
// follows only after the document was written, outside the lock.
#include <algorithm>

#include "app/file_service.h"
#include "app/system_settings.h"
#include "base/text.h"
#include "webshell/window.h"

namespace tarvok {

namespace {

using webshell::bindMethod;

// The member pointer picks the field, so one helper serves the five on/off methods; the other
// fields are written back as they were just read under the lock.
Status setFlag(SettingsStore& settings, bool SystemSettings::* field, bool on) {
    return settings.update([&](SystemSettings& s) { s.*field = on; });
}

// With no main window the answer is false, so SaveWindowSize then stores the size it was given.
bool mainWindowMaximised(const AppShell& shell) {
    webshell::Window* w = shell.mainWindow();
    return w && w->isMaximised();
}

Result<std::string> shortcutOverridesText(SettingsStore& settings) {
    nlohmann::json out = nlohmann::json::object();
    // The range binds to a member of the temporary that read() returns, which keeps the whole
    // record alive until the loop ends.
    for (const auto& [id, o] : settings.read().shortcuts) out[id] = {{"combo", o.combo}, {"scope", o.scope}};
    try {
        // dump throws on text that is not valid UTF-8; caught here, it reaches the page as an
        // error result.
        return out.dump();
    } catch (const std::exception& e) {
        return fail(std::string("快捷键编码失败: ") + e.what());
    }
}

}  // namespace

void bindSettingsMethods(webshell::MethodTable& table, AppShell shell, std::shared_ptr<SettingsStore> settings) {
    bindMethod(table, "GetSystemSettings", [settings] { return settings->read(); });

    bindMethod(table, "SetAutoStart", [settings](bool on) -> Status {
        // A failed write returns here with the Run entry untouched. If setAutostart fails instead,
        // its error is returned while the flag stays stored.
        if (auto s = setFlag(*settings, &SystemSettings::autoStart, on); !s) return s;
        return setAutostart(on);
    });
    bindMethod(table, "SetSaveWindowSize",
               [settings](bool on) { return setFlag(*settings, &SystemSettings::saveWindowSize, on); });
    bindMethod(table, "SetCloseToTray", [settings](bool on) { return setFlag(*settings, &SystemSettings::closeToTray, on); });
    bindMethod(table, "SetAutoCheckUpdate",
               [settings](bool on) { return setFlag(*settings, &SystemSettings::autoCheckUpdate, on); });
    bindMethod(table, "SetRestoreSession",
               [settings](bool on) { return setFlag(*settings, &SystemSettings::restoreSession, on); });

    bindMethod(table, "SetActionDirMode", [settings](std::string mode) {
        // An unknown mode is not refused: it is stored as "builtin".
        std::string stored = normaliseActionDirMode(mode);
        return settings->update([&](SystemSettings& s) { s.actionDirMode = stored; });
    });

    bindMethod(table, "GetShortcutOverrides", [settings] { return shortcutOverridesText(*settings); });

    bindMethod(table, "SetShortcutOverride", [settings](std::string id, std::string combo, std::string scope) -> Status {
        std::string key = trim(id);
        if (key.empty()) return fail("快捷键 id 不能为空");
        ShortcutOverride o{trim(combo), trim(scope)};
        return settings->update([&](SystemSettings& s) { s.shortcuts[key] = o; });
    });

    bindMethod(table, "ResetShortcutOverride", [settings](std::string id) {
        std::string key = trim(id);
        return settings->updateIf([&](SystemSettings& s) {
            // With no overrides stored, false skips the write; otherwise the document is written
            // even when the key was not among them.
            if (s.shortcuts.empty()) return false;
            s.shortcuts.erase(key);
            return true;
        });
    });

    bindMethod(table, "SaveWindowSize", [shell, settings](int width, int height) {
        bool maximised = mainWindowMaximised(shell);
        return settings->update([&](SystemSettings& s) {
            // While maximised, the passed width and height are ignored, so the last normal size
            // stays in the document.
            if (maximised) {
                s.winMaximized = true;
                return;
            }
            s.winMaximized = false;
            // The stored size is at least 900 by 600: a call with 800 and 700 stores 900 and 700.
            s.winW = std::max(width, 900);
            s.winH = std::max(height, 600);
        });
    });
}

}  // namespace tarvok
