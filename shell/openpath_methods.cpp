#include "shell/shell_methods.h"

#include "shell/openpath_windows.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindOpenPathMethods(webshell::MethodTable& table) {
    webshell::bindMethod(table, "GetStartupOpenPath", [] { return takeStartupOpenPath(); });
}

}  // namespace tarvok
