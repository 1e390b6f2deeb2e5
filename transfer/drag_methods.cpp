#include "transfer/dragout_windows.h"
#include "transfer/transfer_methods.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindDragMethods(webshell::MethodTable& table, std::shared_ptr<Devices> devices) {
    webshell::bindMethod(table, "StartFileDrag",
                         [devices](std::vector<std::string> paths) { return StartFileDrag(devices, paths); });
}

}  // namespace tarvok
