#include "fs/fs_methods.h"

#include "fs/dirwatch_windows.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindDirWatchMethods(webshell::MethodTable& table) {
    webshell::bindMethod(table, "SetWatchedDirs", [](std::vector<std::string> paths) -> Status {
        SetWatchedDirs(paths);
        return {};
    });
}

}  // namespace tarvok
