#include "fs/fs_methods.h"

#include "fs/itemops.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindItemMethods(webshell::MethodTable& table) {
    webshell::bindMethod(table, "CreateFolder",
                         [](std::string dir, std::string name) { return CreateFolder(dir, name); });
    webshell::bindMethod(table, "CreateFile", [](std::string dir, std::string name) { return CreateFileItem(dir, name); });
    webshell::bindMethod(table, "RenameItem",
                         [](std::string path, std::string name) { return RenameItem(path, name); });
    webshell::bindMethod(table, "DeleteItem", [](std::string path) { return DeleteItem(path); });
}

}  // namespace tarvok
