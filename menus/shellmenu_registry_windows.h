// The registry half of a context menu: which registry classes apply to an item (its class key
// and the class chain read for it), the shell verbs of those classes read from the current
// user's and then the machine's "Software\Classes", their display texts (indirect "@module,-id"
// strings and the system's default verb texts), elevation marks, and the de-duplicated list per
// class key, kept by the verb cache until the menu caches are invalidated. Nothing here fails:
// what cannot be read is left out. Any thread may call these.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "menus/sysmenu_items.h"

namespace tarvok {

// The pseudo class key of a folder's empty area.
inline constexpr const char* kBackgroundClassKey = "DirectoryBackground";

// "Directory" for an existing folder; else the ProgID of the extension (current user first),
// "" without extension or ProgID.
std::string menuClassKey(const std::string& path);
// The registry classes whose verbs make up a class key's menu, in reading order.
std::vector<std::string> verbClassesOf(const std::string& classKey);
// The classes whose shell extensions join a file or folder menu of that class key.
std::vector<std::string> extensionClassesOf(const std::string& classKey);

// The verbs of one registry class, current user's root first, each handed to `add`.
void collectRegistryHandlers(const std::string& cls, const std::function<void(SysMenuItem)>& add);
// The verbs of every class of a class key's chain, de-duplicated by comparison label.
std::vector<SysMenuItem> collectSysMenu(const std::string& classKey);

// A verb's display text: MUIVerb, the default value, the system's default text, the key name.
std::string resolveItemLabel(HKEY verbKey, const std::string& verbName);
// An indirect "@module,-id" text resolved from the module's string table; any other text, and
// every failure, unchanged. A module the process has not loaded is read as a data file by its full
// path (a bare name is looked up in the system folders and PATH, never in the working folder) for
// the time of the lookup.
std::string resolveMenuLabel(const std::string& text);
// The system's default text of a common verb ("open", "edit", ...), "" when there is none.
std::string resolveBuiltinLabel(const std::string& verbName);

// The verbs of class keys ("DirectoryBackground" for a folder's empty area), each list read once
// and kept until clear().
class MenuVerbCache {
public:
    std::vector<SysMenuItem> forKey(const std::string& classKey);
    void clear();

private:
    std::mutex mu_;  // held only for a lookup or a store
    std::map<std::string, std::vector<SysMenuItem>> verbs_;
};

// The verbs of a path's class key computed afresh: no cache, no extension items.
std::vector<SysMenuItem> enumSysMenuRegOnly(const std::string& path);

// Where the extension items of a file or folder menu come from: (classes, path) -> items.
using ExtensionItemSource = std::function<std::vector<SysMenuItem>(const std::vector<std::string>& classes,
                                                                   const std::string& path)>;
// A file or folder menu: the cached verbs merged with the extension items of its classes (none
// without a source).
std::vector<SysMenuItem> fileMenuItems(MenuVerbCache& verbs, const ExtensionItemSource& extensions, const std::string& path);

}  // namespace tarvok
