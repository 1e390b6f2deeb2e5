// The page's single-item Properties dialog.
#include "shell/props_windows.h"
#include "shell/shell_methods.h"
#include "webshell/method_table.h"

namespace tarvok {

// The lambda captures the shared_ptr by value, so the dialogs object lives at least as long as it.
void bindPropsMethods(webshell::MethodTable& table, std::shared_ptr<PropertiesDialogs> dialogs) {
    webshell::bindMethod(table, "ShowProperties", [dialogs](std::string path) { return dialogs->show(path); });
}

}  // namespace tarvok
