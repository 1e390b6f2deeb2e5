#include "shell/shell_methods.h"

#include "shell/diricons.h"
#include "shell/icon_front.h"
#include "shell/knownext_windows.h"
#include "shell/thumb.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindIconMethods(webshell::MethodTable& table) {
    webshell::bindMethod(table, "SysIconCapable", [] { return true; });
    webshell::bindMethod(table, "GetSystemFolderIcon", [] { return iconFront().systemFolderIcon(); });
    webshell::bindMethod(table, "GetIcon",
                         [](std::string path, int size, bool isDir) { return iconFront().getIcon(path, size, isDir); });
    // dirFlags runs parallel to paths; a missing or non-boolean entry counts as false.
    webshell::bindMethod(table, "GetIcons", [](std::vector<std::string> paths, int size, nlohmann::json dirFlags) {
        std::vector<bool> flags;
        if (dirFlags.is_array())
            for (const auto& f : dirFlags) flags.push_back(f.is_boolean() && f.get<bool>());
        return iconFront().getIcons(paths, size, flags);
    });
    // The per-folder icons and the thumbnails are cached beside the shell icons and go with them.
    webshell::bindMethod(table, "ClearIconCache", [] {
        return int64_t(iconFront().clearCaches() + clearDirIconsCache() + thumbCacheClear());
    });
    webshell::bindMethod(table, "GetKnownExtensions", [] { return knownExtensions(); });
}

}  // namespace tarvok
