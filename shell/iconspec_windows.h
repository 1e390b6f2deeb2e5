// Icon locations as registry entries write them ("module,-id", "module,index", a plain
// icon or program file, with quotes and %VARIABLES% allowed) turned into icon text, bare program
// names resolved along the system folders and PATH, menu entries' icons, and the generic menu
// icon. A module named in an icon location is only ever read as a data file by its full path:
// its code never runs and the working folder is never searched.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <string>

#include "base/cmdline_windows.h"  // expandWinEnv

namespace tarvok {

// The icon an icon location names, at 32 pixels, or "".
std::string iconSpecToBase64(const std::string& spec);
// Icon resource |number| of a module (a full path, or a bare name looked up in the system folders
// and PATH), else the module file's own shell icon, else "".
std::string extractModuleIconBase64(const std::string& module, int number);
// The generic icon of a menu entry without one (computed once per process).
std::string defaultMenuIconBase64();
// A menu entry's icon: its "Icon" value, its "IconResource" value, then its command's program.
std::string resolveMenuIcon(HKEY key, const std::string& command);
// The 32-pixel icon of the program that starts a command, or "".
std::string commandExeIcon(const std::string& command);
// A path or a name with a separator unchanged; a bare name: the first existing file of that exact
// name in System32, the Windows folder and the absolute PATH entries; "" when none.
std::string searchPathResolve(const std::string& name);
// A module loaded as a data file only (its code never runs): a full path as it is, a bare name
// through `searchPathResolve`; nullptr for anything else or when it does not load. The caller
// frees it (UniqueModule) or keeps it.
HMODULE loadModuleAsDataFile(const std::string& module);

}  // namespace tarvok
