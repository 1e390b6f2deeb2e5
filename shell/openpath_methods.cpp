/*
 * Registers the page's opening, launching and elevation calls in a method table; each handler
 * forwards to the function that does the work, and the start-up path comes from the shared
 * object's take().
 */
#include "fs/location_owner.h"
#include "shell/shell_methods.h"

#include "shell/openpath_windows.h"
#include "webshell/method_table.h"

namespace tarvok {

// The pointers are dereferenced unchecked when a call arrives, so none may be null; the handlers
// capture them by value and so share ownership.
void bindOpenPathMethods(webshell::MethodTable& table, std::shared_ptr<StartupOpenPath> startup,
                         std::shared_ptr<const OpeningHooks> opening, std::shared_ptr<const LocationOwners> locations) {
    webshell::bindMethod(table, "GetStartupOpenPath", [startup] { return startup->take(); });
    webshell::bindMethod(table, "OpenPath", [opening, locations](std::string path) { return OpenPath(*opening, *locations, path); });
    webshell::bindMethod(table, "LaunchPath", [opening](std::string path) { return LaunchPath(*opening, path); });
    webshell::bindMethod(table, "OpenExternal", [opening](std::string target) { return OpenExternal(*opening, target); });
    webshell::bindMethod(table, "LaunchCommandIn",
                         [](std::string dir, std::string command) { return LaunchCommandIn(dir, command); });
    webshell::bindMethod(table, "RunAsAdmin", [opening](std::string path) { return RunAsAdmin(*opening, path); });
    webshell::bindMethod(table, "CanRunAsAdmin", [](std::string path) { return CanRunAsAdmin(path); });
}

}  // namespace tarvok
