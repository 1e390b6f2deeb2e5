#include "app/file_service.h"

#include "fs/file_service.h"
#include "fs/pingroup.h"
#include "remote/drives_windows.h"
#include "shell/openpath_windows.h"

namespace tarvok {

void bindFileService(webshell::MethodTable& table) {
    bindDiagMethods(table);
    bindSettingsMethods(table);
    bindHostMethods(table);
    bindOpenPathMethods(table);
    bindBrowseMethods(table);
    bindDriveMethods(table);
    bindPinMethods(table);
}

}  // namespace tarvok
