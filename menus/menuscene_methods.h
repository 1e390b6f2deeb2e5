// The page methods of the right-click settings scenes.
#pragma once
#include "webshell/method_table.h"

namespace tarvok {

// GetMenuSceneItems, SetMenuItemEnabled, UpdateMenuSetting.
void bindMenuSceneMethods(webshell::MethodTable& table);

}  // namespace tarvok
