// The page's activation method: the page reports a mouse release, the main window is activated.
#include "app/file_service.h"
#include "app/noactivate_windows.h"

namespace tarvok {

void bindActivationMethods(webshell::MethodTable& table, MainWindowActivation activation) {
    webshell::bindMethod(table, "ActivateMainWindow", [activation] { return activation.activate(); });
}

}  // namespace tarvok
