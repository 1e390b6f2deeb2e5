// The menus' owners as the tests make them, each test its own. The shell-extension probe children
// are the real program's: a test program does not answer the probe switch, and would run its own
// tests again on such a start.
#pragma once
#include <memory>

#include "menus/comcache.h"
#include "menus/comprobe_isolated_windows.h"
#include "menus/menu_invoke.h"
#include "menus/menu_methods.h"
#include "menus/shellmenu_registry_windows.h"
#include "menus/shellmenu_windows.h"
#include "menus/shellverb_windows.h"
#include "shell/openpath_windows.h"
#include "tests/support/test_support.h"

namespace tarvok::test {

inline std::shared_ptr<IsolatedComProbe> programProbe() { return std::make_shared<IsolatedComProbe>(tarvokExe()); }

// An empty extension-item cache over the program's probe children.
inline std::shared_ptr<ExtensionItemCache> programExtensionItems() {
    return std::make_shared<ExtensionItemCache>(programProbe());
}

// The menus' providers as the program has them: fresh caches, the program's probe children.
inline MenuProviders programMenuProviders() {
    return systemMenuProviders(std::make_shared<MenuVerbCache>(), programExtensionItems(),
                               std::make_shared<SystemContextMenus>());
}

// The routes that carry out a chosen entry as the program's do: commands started here, elevated
// through the run-as chain, which falls back on the real system menu's verbs, and extension items
// run by the program's probe children.
inline MenuInvokeRoutes programMenuRoutes() {
    auto menus = std::make_shared<SystemContextMenus>();
    auto opening = std::make_shared<const OpeningHooks>(
        OpeningHooks{{}, [menus](const std::string& path, const std::string& verb) { return invokeShellVerb(*menus, path, verb); }});
    return systemMenuRoutes(opening, programProbe());
}

}  // namespace tarvok::test
