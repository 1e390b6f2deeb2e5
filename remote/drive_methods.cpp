#include "remote/remote_methods.h"

#include "remote/drives_windows.h"
#include "remote/vollabel_windows.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindDriveMethods(webshell::MethodTable& table, std::shared_ptr<Devices> devices) {
    webshell::bindMethod(table, "GetDrives", [devices] { return GetDrives(devices.get()); });
    webshell::bindMethod(table, "RenameDrive",
                         [](std::string letter, std::string label) { return RenameDrive(letter, label); });
}

}  // namespace tarvok
