// The shell-extension handlers of the right-click settings scenes, registered under
// "shellex\ContextMenuHandlers" of the scene's classes for the current user and the machine:
// listed once per handler with a readable name, an icon, its submenu entries (read by the probe
// child for a stand-in path) and its state, and switched off and on.
//
// Switching off keeps the handler's CLSID in "TarvokDisabledCLSID" and leaves the default value an
// empty string, which the shell ignores; switching on moves the kept value back exactly (type and
// bytes). A handler is one thing however many registrations name it: every registration of its
// CLSID in the scene's classes, under both roots, is switched together, and all of them are
// opened for writing before the first write.
#pragma once
#include <string>
#include <vector>

#include "base/error.h"
#include "menus/comprobe_isolated_windows.h"
#include "menus/menuscene_item.h"

namespace tarvok {

class ExtensionItemCache;

inline constexpr wchar_t kDisabledClsidValue[] = L"TarvokDisabledCLSID";

// The classes whose handlers a scene lists, in reading order; empty for an unknown scene.
std::vector<std::string> menuSceneHandlerClasses(const std::string& scene);

// One registration of a handler found for a scene.
struct SceneHandlerRegistration {
    std::string cls;    // the class it is under
    std::string sub;    // the handler key's name
    bool user = false;  // under the current user's root (else the machine's)
    std::string clsid;  // default value, else the kept value, else the key name when it is a GUID; may be ""
    bool guidNamed = false;  // the key name itself is a GUID (the shell loads it by that name)
    bool on = false;         // the shell loads it: no kept value, and a CLSID in the default value or the name
};
// Every registration of the classes, class by class, the user's root before the machine's.
std::vector<SceneHandlerRegistration> sceneHandlerRegistrations(const std::vector<std::string>& classes);

// The handler entries of a scene, one per CLSID, in the order their first registration is met;
// a CLSID first met under a GUID-named key is left out (blanking cannot switch it off). Named by
// the dictionary, else the probed label, else the CLSID's registered name, else the key name. The
// submenu entries come from the probe of `extensions`, a failure of which is logged once per scene.
std::vector<MenuSceneItem> collectComSceneItems(ExtensionItemCache& extensions, const std::string& scene);
// Probe items as submenu entries ("comcmd:" + identifier), recursively.
std::vector<MenuSceneItem> probeChildrenToScene(const std::vector<ComProbeItem>& items);
// The dictionary's icon for the handler's server file, else the probed icon, else the handler's
// registered icon; "" when none.
std::string sceneHandlerIcon(const std::string& clsid, const std::string& probedIcon);

// Switches every registration in the scene of the handler that the registration `cls` / `sub`
// names.
Status setComHandlerEnabled(const std::string& scene, const std::string& cls, const std::string& sub, bool enable);

}  // namespace tarvok
