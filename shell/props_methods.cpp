// The page's single-item Properties dialog.
#include "shell/props_windows.h"
#include "shell/shell_methods.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindPropsMethods(webshell::MethodTable& table) {
    webshell::bindMethod(table, "ShowProperties", [](std::string path) { return ShowProperties(path); });
}

}  // namespace tarvok
