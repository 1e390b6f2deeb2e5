#include "fs/fs_methods.h"

#include "fs/copymove_jobs.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindCopyMoveMethods(webshell::MethodTable& table) {
    webshell::bindMethod(table, "CopyItems",
                         [](std::vector<std::string> paths, std::string dstDir) { return CopyItems(paths, dstDir); });
    webshell::bindMethod(table, "MoveItems",
                         [](std::vector<std::string> paths, std::string dstDir) { return MoveItems(paths, dstDir); });
    webshell::bindMethod(table, "CopyItem", [](std::string path, std::string dstDir) { return CopyItem(path, dstDir); });
    webshell::bindMethod(table, "MoveItem", [](std::string path, std::string dstDir) { return MoveItem(path, dstDir); });
}

}  // namespace tarvok
