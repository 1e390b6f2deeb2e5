// Carrying out one verb of a path's real system context menu ("open", "runas", ...), and reading
// a menu command's language-independent verb.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "base/error.h"

namespace tarvok {

class SystemContextMenus;

// The verb of command `id` of a context-menu object (the wide form, else the narrow one); "" when
// the handler gives none.
std::string ctxVerbAt(IContextMenu* menu, UINT id);

// Invokes the first top-level item of the path's system menu whose verb is `verb` (any case); for
// "runas" also an item labelled "以管理员身份运行" or "run as administrator". A declined elevation
// prompt carries errElevationCancelledTag. The program's root hands it to the opening chains.
Status invokeShellVerb(SystemContextMenus& menus, const std::string& path, const std::string& verb);

}  // namespace tarvok
