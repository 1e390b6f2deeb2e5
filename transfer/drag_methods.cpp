/*
 * Exposes the drag to the page as "StartFileDrag"; the bound function shares ownership of the
 * `DragOut`.
 */
#include "transfer/dragout_windows.h"
#include "transfer/transfer_methods.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindDragMethods(webshell::MethodTable& table, std::shared_ptr<DragOut> drag) {
    webshell::bindMethod(table, "StartFileDrag", [drag](std::vector<std::string> paths) { return drag->start(paths); });
}

}  // namespace tarvok
