// Page methods of the pick dialogs. Each blocks its own page call until the dialog closes.
#include "app/file_service.h"
#include "app/pick_dialogs.h"

namespace tarvok {

void bindPickMethods(webshell::MethodTable& table, PickDialog dialog) {
    using webshell::bindMethod;
    auto d = std::make_shared<const PickDialog>(std::move(dialog));
    bindMethod(table, "PickFolder", [d](std::string description) { return pickFolder(*d, description); });
    bindMethod(table, "PickFile", [d](std::string title, std::string filter) { return pickFile(*d, title, filter); });
    bindMethod(table, "PickFiles", [d](std::string title, std::string filter) { return pickFiles(*d, title, filter); });
    bindMethod(table, "PickSaveFile", [d](std::string title, std::string filter, std::string name) {
        return pickSaveFile(*d, title, filter, name);
    });
}

}  // namespace tarvok
