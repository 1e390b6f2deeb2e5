/*
 * Binds the drive list and the label change to the page's method table; each handler holds shared
 * pointers, so the objects it uses live as long as it.
 */
#include "remote/remote_methods.h"

#include "remote/drives_windows.h"
#include "remote/vollabel_windows.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindDriveMethods(webshell::MethodTable& table, std::shared_ptr<LocalDrives> drives, std::shared_ptr<Devices> devices) {
    webshell::bindMethod(table, "GetDrives", [drives, devices] { return GetDrives(*drives, devices.get()); });
    webshell::bindMethod(table, "RenameDrive", [drives](std::string letter, std::string label) {
        return renameDriveLabel(*drives, letter, label);
    });
}

}  // namespace tarvok
