// Page methods of the system-wide hotkeys: the show-window hotkey and the page's shortcut list.
#include <nlohmann/json.hpp>

#include "app/file_service.h"
#include "app/globalhotkey_windows.h"

namespace tarvok {

void bindHotkeyMethods(webshell::MethodTable& table, std::function<void()> toggleMainWindow,
                       std::shared_ptr<HotkeyRegistry> hotkeys) {
    webshell::bindMethod(table, "SetShowWindowHotkey", [toggleMainWindow, hotkeys](bool enabled, std::string combo) {
        return hotkeys->setShowWindowHotkey(enabled, combo, toggleMainWindow);
    });
    webshell::bindMethod(table, "ApplyGlobalShortcuts", [hotkeys](std::string spec) -> Result<std::string> {
        auto failed = hotkeys->applyGlobalShortcuts(spec);
        if (!failed) return std::unexpected(failed.error());
        return nlohmann::json{{"failed", *failed}}.dump();
    });
}

}  // namespace tarvok
