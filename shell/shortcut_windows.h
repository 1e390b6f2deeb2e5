// Shortcut files (.lnk) through the shell-link object: writing one, reading its target and
// arguments, one beside an item and one on the desktop. Existing shortcuts are never overwritten:
// a taken name gives way to the next free one.
#pragma once
#include <string>

#include "base/error.h"

namespace tarvok {

struct ShortcutTarget {
    std::string target;
    std::string args;
};

// Writes a new shortcut file at `lnkPath` pointing to `target`.
Status createShortcutAt(const std::string& lnkPath, const std::string& target);
// The target path and the argument text of a shortcut file.
Result<ShortcutTarget> readShortcut(const std::string& lnkPath);

// CreateShortcut: "<item's full name>.lnk" in the item's folder, or the first free
// "<item's full name> (N).lnk"; gives the shortcut's path.
Result<std::string> createShortcutBeside(const std::string& item);
// ResolveShortcutTarget: the target, trimmed; a blank target is an error.
Result<std::string> resolveShortcutTarget(const std::string& lnkPath);
// A shortcut to the item in `desktopDir` (the user's Desktop known folder when empty), named
// "<base> - 快捷方式.lnk" or "<base> - 快捷方式 (N).lnk" for N = 2..52; gives its path.
Result<std::string> createShortcutOnDesktop(const std::string& item, const std::string& desktopDir = {});

}  // namespace tarvok
