/*
 * Connects the page's system-menu calls to the menu sources. Opening a menu takes the item list
 * from a provider, stores it in the snapshot table and answers with the stored id; invoking an
 * entry later hands that id and the page's choice, an index or labels, to the snapshot invocation
 * functions together with the routes. So a menu has to be opened before one of its entries can be
 * invoked. The providers and routes are shared, constant objects that the bound lambdas keep
 * alive.
 */
#include "menus/menu_methods.h"

#include <winsock2.h>
#include <windows.h>

#include <memory>

#include "base/paths.h"
#include "base/text.h"
#include "fs/paths.h"
#include "menus/comcache.h"
#include "menus/menu_invoke.h"
#include "menus/menu_labels.h"
#include "menus/menu_probe_file_windows.h"
#include "menus/shellmenu_registry_windows.h"
#include "menus/shellmenu_windows.h"

namespace tarvok {

namespace {

std::vector<std::string> labelsOf(const std::vector<SnapMenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.label);
    return out;
}

// Stores the same list, in the same order, that goes to the page, so an index sent back later
// points at the entry the user saw. A missing provider gives an empty list, which still gets a
// snapshot and an id.
nlohmann::ordered_json openMenu(const MenuProviders& p, MenuSnapshotTable& snapshots, const std::string& rawPath,
                                bool background) {
    const std::string path = trim(rawPath);
    auto& source = background ? p.forBackground : p.forPath;
    std::vector<SnapMenuItem> items = source ? source(path) : std::vector<SnapMenuItem>{};
    const int64_t id = snapshots.store(MenuSnapshot{path, background, items});
    return sysMenuJson(id, items);
}

}  // namespace

MenuProviders systemMenuProviders(std::shared_ptr<MenuVerbCache> verbs, std::shared_ptr<ExtensionItemCache> extensions,
                                  std::shared_ptr<SystemContextMenus> menus) {
    // Captured by value: each copy of this function shares ownership of the cache, so the cache
    // outlives whichever provider still holds it.
    const ExtensionItemSource items = [extensions](const std::vector<std::string>& classes, const std::string& path) {
        return extensions->itemsFor(classes, path);
    };
    return MenuProviders{
        [verbs, items](const std::string& path) { return fileMenuItems(*verbs, items, path); },
        [verbs, items](const std::string& folder) {
            // The registry verbs are the first argument because the merged menu lists them ahead
            // of the extension items.
            return mergeSysItems(verbs->forKey(kBackgroundClassKey),
                                 items({"Directory\\Background", "Directory", "AllFilesystemObjects"}, folder));
        },
        [](const std::string& path) { return enumSysMenuRegOnly(path); },
        [menus](const std::string& path) { return menus->showNative(path); },
        [verbs, extensions] {
            // Both caches feed the merged menus, so emptying just one would leave half of the next
            // menu stale.
            verbs->clear();
            extensions->clear();
        },
        [menus](const std::string& path) { return menus->showShare(path); },
    };
}

nlohmann::ordered_json systemMenuProbe(const MenuProviders& p) {
    std::vector<std::string> file, folder;
    if (p.registryOnly) {
        if (auto home = envVar("USERPROFILE"); home && isDirectory(*home)) folder = labelsOf(p.registryOnly(*home));
        // The probe file lives for this statement only: its destructor deletes it once the labels
        // have been read, so the listing has to happen inside.
        if (MenuProbeFile probe; !probe.path().empty()) file = labelsOf(p.registryOnly(probe.path()));
    }
    nlohmann::ordered_json out;
    out["file"] = file;
    out["folder"] = folder;
    // The note appears only when both lists are empty; a single label in either one leaves it "".
    out["lastError"] = file.empty() && folder.empty() ? "注册表未枚举到系统菜单项（受限环境或处理器全部失效）" : "";
    return out;
}

void bindMenuMethods(webshell::MethodTable& table, MenuProviders providers, std::shared_ptr<MenuSnapshotTable> snapshots,
                     MenuInvokeRoutes routes) {
    auto p = std::make_shared<const MenuProviders>(std::move(providers));
    auto r = std::make_shared<const MenuInvokeRoutes>(std::move(routes));
    webshell::bindMethod(table, "OpenSystemMenu",
                         [p, snapshots](std::string path) { return openMenu(*p, *snapshots, path, false); });
    webshell::bindMethod(table, "OpenSystemMenuForDirectory",
                         [p, snapshots](std::string dir) { return openMenu(*p, *snapshots, dir, true); });
    webshell::bindMethod(table, "InvokeSystemMenuItem", [snapshots, r](int64_t id, int64_t index) {
        return invokeSnapshotItem(*snapshots, id, index, *r);
    });
    webshell::bindMethod(table, "InvokeSystemMenuItemByLabel", [snapshots, r](int64_t id, std::vector<std::string> labels) {
        return invokeSnapshotItemByLabels(*snapshots, id, labels, *r);
    });
    webshell::bindMethod(table, "GetSystemMenuItems", [p] { return systemMenuProbe(*p); });
    webshell::bindMethod(table, "ShowSystemMenu", [p](std::string path) -> Status {
        if (!p->showNative) return fail("系统菜单不可用");
        return p->showNative(trim(path));
    });
    webshell::bindMethod(table, "InvalidateSysMenuCache", [p] {
        // Without a provider this call quietly does nothing, whereas the native menu and the share
        // dialog report a failure.
        if (p->invalidateCaches) p->invalidateCaches();
    });
    webshell::bindMethod(table, "ShowShareDialog", [p](std::string path) -> Status {
        // ShowSystemMenu merely trims its path, but here the path is resolved first, and an error
        // from that is returned before the provider is looked at.
        auto resolved = resolvePath(path);
        if (!resolved) return std::unexpected(resolved.error());
        if (!p->showShare) return fail("系统菜单不可用");
        return p->showShare(*resolved);
    });
}

}  // namespace tarvok
