/*
 * Registers the page's pin and pin-group calls in the method table, each as a thin lambda that
 * forwards its arguments to one shared PinStore and returns that store's result unchanged.
 */
#include "fs/fs_methods.h"

#include "fs/pingroup.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindPinMethods(webshell::MethodTable& table, std::shared_ptr<PinStore> pins) {
    // Each lambda copies the shared_ptr, so the store lives at least as long as the handlers that
    // use it; capturing the parameter by reference would leave them dangling once this function
    // returns.
    webshell::bindMethod(table, "GetPinnedItems", [pins] { return pins->pinnedItems(); });
    webshell::bindMethod(table, "PinFolder", [pins](std::string path) { return pins->pin(path); });
    webshell::bindMethod(table, "UnpinFolder", [pins](std::string path) { return pins->unpin(path); });
    webshell::bindMethod(table, "SetPinsOrder", [pins](std::vector<std::string> paths) { return pins->setOrder(paths); });
    webshell::bindMethod(table, "GetPinGroups", [pins] { return pins->groups(); });
    webshell::bindMethod(table, "CreatePinGroup", [pins](std::string name) { return pins->createGroup(name); });
    webshell::bindMethod(table, "RenamePinGroup",
                         [pins](std::string id, std::string name) { return pins->renameGroup(id, name); });
    webshell::bindMethod(table, "DeletePinGroup", [pins](std::string id) { return pins->deleteGroup(id); });
    webshell::bindMethod(table, "MovePinToGroup",
                         [pins](std::string path, std::string id) { return pins->moveToGroup(path, id); });
    webshell::bindMethod(table, "SetPinGroupsOrder",
                         [pins](std::vector<std::string> ids) { return pins->setGroupsOrder(ids); });
}

}  // namespace tarvok
