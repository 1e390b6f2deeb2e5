// Page methods of the pick dialogs. Each blocks its own page call until the dialog closes.
#include "app/file_service.h"
#include "app/pick_dialogs.h"

namespace tarvok {

void bindPickMethods(webshell::MethodTable& table) {
    using webshell::bindMethod;
    bindMethod(table, "PickFolder", [](std::string description) { return pickFolder(description); });
    bindMethod(table, "PickFile", [](std::string title, std::string filter) { return pickFile(title, filter); });
    bindMethod(table, "PickFiles", [](std::string title, std::string filter) { return pickFiles(title, filter); });
    bindMethod(table, "PickSaveFile", [](std::string title, std::string filter, std::string name) {
        return pickSaveFile(title, filter, name);
    });
}

}  // namespace tarvok
