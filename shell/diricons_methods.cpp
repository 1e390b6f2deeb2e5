/*
 * Registers the page's folder icon methods. The two that read or change the cache each hold a
 * shared_ptr to the one DirIcons, keeping it alive while they exist; the other two call free
 * functions.
 */
#include "shell/shell_methods.h"

#include "shell/diricons.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindDirIconMethods(webshell::MethodTable& table, std::shared_ptr<DirIcons> icons) {
    webshell::bindMethod(table, "GetDirIcons", [icons](std::string dir) { return icons->icons(dir); });
    webshell::bindMethod(table, "GetDirIconTarget", [](std::string dir) { return GetDirIconTarget(dir); });
    webshell::bindMethod(table, "CheckDirIconWritable", [](std::string dir) { return CheckDirIconWritable(dir); });
    webshell::bindMethod(table, "SetDirIcon",
                         [icons](std::string dir, std::string icon) { return icons->set(dir, icon); });
}

}  // namespace tarvok
