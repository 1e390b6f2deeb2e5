/*
 * Binds the right-click settings page's calls to the functions that list and change scene entries.
 * Reading joins registry verbs and extension handlers into one list; writing passes the scene and
 * key name straight on, and the key name's prefix decides there which kind of entry is meant.
 */
#include "menus/menuscene_methods.h"

#include "base/text.h"
#include "menus/menuscene_handlers_windows.h"
#include "menus/menuscene_verbs_windows.h"

namespace tarvok {

void bindMenuSceneMethods(webshell::MethodTable& table, std::shared_ptr<ExtensionItemCache> extensions) {
    // The scene's registry verbs followed by its extension handlers; an unknown scene lists nothing.
    webshell::bindMethod(table, "GetMenuSceneItems", [extensions](std::string rawScene) {
        // Trimmed here because the collectors compare scene names exactly; the two setters below
        // trim for themselves.
        const std::string scene = trim(rawScene);
        std::vector<MenuSceneItem> items = collectSceneItems(scene);
        for (auto& h : collectComSceneItems(*extensions, scene)) items.push_back(std::move(h));
        return toJson(items);
    });
    webshell::bindMethod(table, "SetMenuItemEnabled", [](std::string scene, std::string key, bool enabled) {
        return setMenuSceneItemEnabled(scene, key, enabled);
    });
    webshell::bindMethod(table, "UpdateMenuSetting",
                         [](std::string scene, std::string key, std::string setting, std::string value) {
                             return updateMenuSceneSetting(scene, key, setting, value);
                         });
}

}  // namespace tarvok
