/*
 * Publishes the icon services to the page by binding each method name to a small lambda. The
 * lambdas hold shared pointers, so the services live as long as the table keeps the bindings. They
 * mostly pass arguments straight through; the real work here is turning the JSON folder flags into
 * a plain vector and adding up the results of the cache clears.
 */
#include "fs/location_owner.h"
#include "shell/shell_methods.h"

#include "shell/diricons.h"
#include "shell/icon_front.h"
#include "shell/knownext_windows.h"
#include "shell/thumb.h"
#include "webshell/method_table.h"

namespace tarvok {

void bindIconMethods(webshell::MethodTable& table, std::shared_ptr<IconFront> icons, std::shared_ptr<DirIcons> dirIcons,
                     std::shared_ptr<Thumbnails> thumbs, std::shared_ptr<KnownExtensions> known,
                     std::shared_ptr<const LocationOwners> locations) {
    webshell::bindMethod(table, "SysIconCapable", [] { return true; });
    webshell::bindMethod(table, "GetSystemFolderIcon", [icons] { return icons->systemFolderIcon(); });
    webshell::bindMethod(table, "GetIcon",
                         [icons, locations](std::string path, int size, bool isDir) {
                             // The pointer is dereferenced on each call, so `locations` must not
                             // be null when the methods are bound.
                             return icons->getIcon(*locations, path, size, isDir);
                         });
    // dirFlags runs parallel to paths; a missing or non-boolean entry counts as false.
    webshell::bindMethod(table, "GetIcons", [icons, locations](std::vector<std::string> paths, int size, nlohmann::json dirFlags) {
        std::vector<bool> flags;
        // One flag is pushed per entry, even for a bad one, which keeps the indexes in step with
        // paths: [true, 1, null] becomes true, false, false. Anything but an array leaves the
        // vector empty.
        if (dirFlags.is_array())
            for (const auto& f : dirFlags) flags.push_back(f.is_boolean() && f.get<bool>());
        return icons->getIcons(*locations, paths, size, flags);
    });
    // The per-folder icons and the thumbnails are cached beside the shell icons and go with them.
    webshell::bindMethod(table, "ClearIconCache", [icons, dirIcons, thumbs] {
        return int64_t(icons->clearCaches() + dirIcons->clear() + thumbs->clear());
    });
    webshell::bindMethod(table, "GetKnownExtensions", [known] { return known->list(); });
}

}  // namespace tarvok
