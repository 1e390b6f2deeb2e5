// The page's multi-item Properties sheet.
#include "menus/propsmulti_methods.h"
#include "menus/propsmulti_windows.h"

namespace tarvok {

// The handler captures the shared pointer by value, so the dialogs object lives at least as long
// as the handler does.
void bindPropsMultiMethods(webshell::MethodTable& table, std::shared_ptr<PropertiesDialogs> dialogs) {
    webshell::bindMethod(table, "ShowPropertiesMulti",
                         [dialogs](std::vector<std::string> paths) { return ShowPropertiesMulti(*dialogs, paths); });
}

}  // namespace tarvok
