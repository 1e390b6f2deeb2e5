// The page methods of the right-click settings scenes.
#pragma once
#include <memory>

#include "webshell/method_table.h"

namespace tarvok {

class ExtensionItemCache;

// GetMenuSceneItems (the handlers' submenu entries through the probe of `extensions`),
// SetMenuItemEnabled, UpdateMenuSetting.
void bindMenuSceneMethods(webshell::MethodTable& table, std::shared_ptr<ExtensionItemCache> extensions);

}  // namespace tarvok
