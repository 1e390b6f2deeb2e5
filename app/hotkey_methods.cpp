// Page methods of the system-wide hotkeys: the show-window hotkey and the page's shortcut list.
#include <nlohmann/json.hpp>

#include "app/file_service.h"
#include "app/globalhotkey_windows.h"

namespace tarvok {

void bindHotkeyMethods(webshell::MethodTable& table, std::function<void()> toggleMainWindow,
                       std::shared_ptr<EventEmitter> events) {
    webshell::bindMethod(table, "SetShowWindowHotkey", [toggleMainWindow](bool enabled, std::string combo) {
        return setShowWindowHotkey(enabled, combo, toggleMainWindow);
    });
    webshell::bindMethod(table, "ApplyGlobalShortcuts", [events](std::string spec) -> Result<std::string> {
        auto failed = applyGlobalShortcuts(spec, events);
        if (!failed) return std::unexpected(failed.error());
        return nlohmann::json{{"failed", *failed}}.dump();
    });
}

}  // namespace tarvok
