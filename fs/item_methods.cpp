/*
 * Registers create, rename and delete of single items under the names the page calls, passing each
 * call's strings on to the functions of fs/itemops.
 */
#include "fs/fs_methods.h"

#include "fs/itemops.h"
#include "webshell/method_table.h"

namespace tarvok {

// Each handler copies the shared pointers it uses, so those objects live at least as long as the
// handler.
void bindItemMethods(webshell::MethodTable& table, std::shared_ptr<const LocationOwners> locations,
                     std::shared_ptr<UndoHistory> undo) {
    webshell::bindMethod(table, "CreateFolder", [locations, undo](std::string dir, std::string name) {
        return CreateFolder(*locations, *undo, dir, name);
    });
    webshell::bindMethod(table, "CreateFile", [locations, undo](std::string dir, std::string name) {
        return CreateFileItem(*locations, *undo, dir, name);
    });
    webshell::bindMethod(table, "RenameItem", [locations, undo](std::string path, std::string name) {
        return RenameItem(*locations, *undo, path, name);
    });
    // Takes no locations, because DeleteItem refuses virtual paths.
    webshell::bindMethod(table, "DeleteItem", [undo](std::string path) { return DeleteItem(*undo, path); });
}

}  // namespace tarvok
