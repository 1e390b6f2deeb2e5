#include "transfer/dragout_windows.h"
#include "transfer/transfer_methods.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindDragMethods(webshell::MethodTable& table) {
    webshell::bindMethod(table, "StartFileDrag", [](std::vector<std::string> paths) { return StartFileDrag(paths); });
}

}  // namespace tarvok
