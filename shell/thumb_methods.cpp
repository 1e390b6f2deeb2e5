#include "shell/shell_methods.h"

#include "shell/thumb.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindThumbMethods(webshell::MethodTable& table) {
    webshell::bindMethod(table, "GetRealThumb", [](std::string path) { return GetRealThumb(path); });
}

}  // namespace tarvok
