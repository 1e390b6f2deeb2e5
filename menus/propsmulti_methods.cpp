// The page's multi-item Properties sheet.
#include "menus/propsmulti_methods.h"
#include "menus/propsmulti_windows.h"

namespace tarvok {

void bindPropsMultiMethods(webshell::MethodTable& table) {
    webshell::bindMethod(table, "ShowPropertiesMulti",
                         [](std::vector<std::string> paths) { return ShowPropertiesMulti(paths); });
}

}  // namespace tarvok
