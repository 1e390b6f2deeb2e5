// Page methods of the default-opener registration: the chosen scopes live in "settings.json",
// the registration itself in the registry (app/default_opener).
#include "app/default_opener.h"
#include "app/file_service.h"
#include "app/system_settings.h"
#include "base/paths.h"

namespace tarvok {

// Both methods hold shared ownership of what they use, so the table may call them after this
// function has returned.
void bindOpenerMethods(webshell::MethodTable& table, std::shared_ptr<DefaultOpener> opener,
                       std::shared_ptr<SettingsStore> settings) {
    using webshell::bindMethod;

    bindMethod(table, "GetDefaultFileManagerScopes", [settings] {
        DefaultFmState state;
        // Stored scopes are cleaned again on reading; when the cleaning yields no list, the page
        // gets "dirs" and "drives".
        state.scopes = sanitizeFmScopes(settings->read().defaultFmScopes).value_or(std::vector<std::string>{"dirs", "drives"});
        // Worked out on every call for this program's own path, not read from the settings.
        state.enabled = isDefaultFileManagerEnabled(exePath());
        return state;
    });

    bindMethod(table, "SetDefaultFileManagerScopes",
               [opener, settings](bool enabled, std::optional<std::vector<std::string>> scopes) -> Status {
                   const auto cleaned = sanitizeFmScopes(scopes);
                   // The settings are written first, and a failed write returns before the
                   // registration is touched.
                   if (auto s = settings->update([&](SystemSettings& st) { st.defaultFmScopes = cleaned; }); !s) return s;
                   auto target = currentOpenerTarget();
                   if (!target) return fail(target.error());
                   return opener->setScopes(*target, enabled, cleaned);
               });
}

}  // namespace tarvok
