#include "fs/fs_methods.h"

#include "fs/deleteop.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindDeleteMethods(webshell::MethodTable& table) {
    webshell::bindMethod(table, "DeleteItems", [](std::vector<std::string> paths) { return DeleteItems(paths); });
    webshell::bindMethod(table, "PurgeItems", [](std::vector<std::string> paths) { return PurgeItems(paths); });
}

}  // namespace tarvok
