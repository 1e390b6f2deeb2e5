#include "app/file_service.h"
#include "base/diag_windows.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindDiagMethods(webshell::MethodTable& table) {
    webshell::bindMethod(table, "LogDiag", &LogDiag);
}

}  // namespace tarvok
