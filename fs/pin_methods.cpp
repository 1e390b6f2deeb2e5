#include "fs/fs_methods.h"

#include "fs/pingroup.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindPinMethods(webshell::MethodTable& table) {
    webshell::bindMethod(table, "GetPinnedItems", [] { return GetPinnedItems(); });
    webshell::bindMethod(table, "PinFolder", [](std::string path) { return PinFolder(path); });
    webshell::bindMethod(table, "UnpinFolder", [](std::string path) { return UnpinFolder(path); });
    webshell::bindMethod(table, "SetPinsOrder", [](std::vector<std::string> paths) { return SetPinsOrder(paths); });
    webshell::bindMethod(table, "GetPinGroups", [] { return GetPinGroups(); });
    webshell::bindMethod(table, "CreatePinGroup", [](std::string name) { return CreatePinGroup(name); });
    webshell::bindMethod(table, "RenamePinGroup",
                         [](std::string id, std::string name) { return RenamePinGroup(id, name); });
    webshell::bindMethod(table, "DeletePinGroup", [](std::string id) { return DeletePinGroup(id); });
    webshell::bindMethod(table, "MovePinToGroup",
                         [](std::string path, std::string id) { return MovePinToGroup(path, id); });
    webshell::bindMethod(table, "SetPinGroupsOrder",
                         [](std::vector<std::string> ids) { return SetPinGroupsOrder(ids); });
}

}  // namespace tarvok
