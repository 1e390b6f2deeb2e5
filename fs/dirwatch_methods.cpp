/*
 * Registers the call that replaces the whole set of watched folders; it returns success even when
 * some get no watch.
 */
#include "fs/fs_methods.h"

#include "fs/dirwatch_windows.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindDirWatchMethods(webshell::MethodTable& table, std::shared_ptr<DirWatchers> watchers) {
    webshell::bindMethod(table, "SetWatchedDirs", [watchers](std::vector<std::string> paths) -> Status {
        watchers->set(paths);
        return {};
    });
}

}  // namespace tarvok
