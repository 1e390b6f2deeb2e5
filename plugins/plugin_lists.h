// The two lists the page learns the plug-ins from: ActionList (action plug-ins with their menus
// and resolved icons, then the codec, preview and file-system plug-ins) and ThemeList (icon themes
// with their slots as data URLs). Both read the active plug-in folder afresh on every call.
#pragma once
#include <string>

#include "plugins/plugin_folders.h"

namespace tarvok {

std::string actionListJson(const PluginFolders& folders, const std::string& root);
std::string themeListJson(const PluginFolders& folders, const std::string& root);

}  // namespace tarvok
