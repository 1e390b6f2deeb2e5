#include "shell/shell_methods.h"

#include "fs/file_jobs.h"
#include "shell/newitems_windows.h"
#include "shell/openwith_windows.h"
#include "shell/sendto_custom.h"
#include "shell/sendto_windows.h"
#include "shell/shortcut_windows.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindOpenWithMethods(webshell::MethodTable& table) {
    webshell::bindMethod(table, "GetOpenWithApps", [] { return getOpenWithApps(); });
    webshell::bindMethod(table, "LaunchOpenWith",
                         [](std::string program, std::string args, std::vector<std::string> paths) {
                             return launchOpenWith(program, args, paths);
                         });
    webshell::bindMethod(table, "SetOpenWithHidden",
                         [](std::string program, bool hide) { return setOpenWithHidden(program, hide); });
    webshell::bindMethod(table, "GetCustomOpenWith", [] { return loadCustomOpenWith(); });
    webshell::bindMethod(table, "SaveCustomOpenWith",
                         [](std::vector<CustomOpenWith> list) { return saveCustomOpenWith(list); });
}

void bindSendToMethods(webshell::MethodTable& table, std::shared_ptr<FileJobs> jobs) {
    webshell::bindMethod(table, "GetSendToItems", [] {
        auto list = getSendToItems();
        return list ? webshell::Json(*list) : webshell::Json(nullptr);
    });
    webshell::bindMethod(table, "GetSendToItemsWithIcons", [] {
        auto list = getSendToItemsWithIcons();
        return list ? webshell::Json(*list) : webshell::Json(nullptr);
    });
    webshell::bindMethod(table, "SendToFile",
                         [jobs](std::string label, std::string path) { return sendToFile(*jobs, label, path); });
    webshell::bindMethod(table, "GetCustomSendToDirs", [] { return loadCustomSendTo(); });
    webshell::bindMethod(table, "SaveCustomSendToDirs",
                         [](std::vector<CustomSendTo> list) { return saveCustomSendTo(list); });
    webshell::bindMethod(table, "SendToCustomDir",
                         [jobs](std::string dir, std::string path) { return sendToCustomDir(*jobs, dir, path); });
}

void bindNewItemMethods(webshell::MethodTable& table) {
    webshell::bindMethod(table, "GetNewItems", [] { return getNewItems(); });
    webshell::bindMethod(table, "CreateShortcut", [](std::string path) -> Status {
        auto made = createShortcutBeside(path);
        if (!made) return std::unexpected(made.error());
        return {};
    });
    webshell::bindMethod(table, "ResolveShortcutTarget", [](std::string path) { return resolveShortcutTarget(path); });
}

}  // namespace tarvok
