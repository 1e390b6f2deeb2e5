#include "remote/remote_methods.h"

#include "remote/drives_windows.h"
#include "remote/vollabel_windows.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindDriveMethods(webshell::MethodTable& table) {
    webshell::bindMethod(table, "GetDrives", [] { return GetDrives(); });
    webshell::bindMethod(table, "RenameDrive",
                         [](std::string letter, std::string label) { return RenameDrive(letter, label); });
}

}  // namespace tarvok
