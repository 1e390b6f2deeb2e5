#include "shell/shell_methods.h"

#include "shell/openpath_windows.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindOpenPathMethods(webshell::MethodTable& table, std::shared_ptr<StartupOpenPath> startup) {
    webshell::bindMethod(table, "GetStartupOpenPath", [startup] { return startup->take(); });
    webshell::bindMethod(table, "OpenPath", [](std::string path) { return OpenPath(path); });
    webshell::bindMethod(table, "LaunchPath", [](std::string path) { return LaunchPath(path); });
    webshell::bindMethod(table, "OpenExternal", [](std::string target) { return OpenExternal(target); });
    webshell::bindMethod(table, "LaunchCommandIn",
                         [](std::string dir, std::string command) { return LaunchCommandIn(dir, command); });
    webshell::bindMethod(table, "RunAsAdmin", [](std::string path) { return RunAsAdmin(path); });
    webshell::bindMethod(table, "CanRunAsAdmin", [](std::string path) { return CanRunAsAdmin(path); });
}

}  // namespace tarvok
