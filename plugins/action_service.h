// The plug-in service methods of the page and of the "--action-probe" helper role: running an
// action, the plug-in and theme lists, and creating, editing and deleting plug-ins. Each takes the
// custom plug-in folder the page passes; the folder mode decides which folder is scanned.
#pragma once
#include <memory>
#include <string>

#include "base/error.h"
#include "plugins/plugin_authoring.h"
#include "plugins/plugin_folders.h"

namespace tarvok::webshell {
class MethodTable;
}

namespace tarvok {

// ActionRun: the action `id` run on the files (a JSON list of texts, or empty for none) with the
// menu entry `menuKey` applied; its decoded output.
Result<std::string> actionRun(const PluginFolders& folders, const std::string& root, const std::string& id,
                              const std::string& cwd, const std::string& cwd2, const std::string& filesJson,
                              const std::string& text, const std::string& menuKey);

// ActionRun, ActionList, ThemeList over `folders`; ActionCreate, ActionUpdate, ActionDelete through `authoring`.
void bindPluginMethods(webshell::MethodTable& table, std::shared_ptr<const PluginFolders> folders,
                       std::shared_ptr<const PluginAuthoring> authoring);

}  // namespace tarvok
