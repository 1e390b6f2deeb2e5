#include "shell/shell_methods.h"

#include "shell/diricons.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindDirIconMethods(webshell::MethodTable& table) {
    webshell::bindMethod(table, "GetDirIcons", [](std::string dir) { return GetDirIcons(dir); });
    webshell::bindMethod(table, "GetDirIconTarget", [](std::string dir) { return GetDirIconTarget(dir); });
    webshell::bindMethod(table, "CheckDirIconWritable", [](std::string dir) { return CheckDirIconWritable(dir); });
    webshell::bindMethod(table, "SetDirIcon", [](std::string dir, std::string icon) { return SetDirIcon(dir, icon); });
}

}  // namespace tarvok
