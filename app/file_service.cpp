#include "app/file_service.h"

namespace tarvok {

void bindFileService(webshell::MethodTable& table) {
    bindDiagMethods(table);
    bindSettingsMethods(table);
    bindHostMethods(table);
    bindOpenPathMethods(table);
}

}  // namespace tarvok
