// The extensions Windows knows as registered file types, for hiding extensions in names: every
// ".ext" key of the classes (the current user's and the machine's, merged as Windows merges
// them) without "\", "*" or "?", lower-cased, sorted, minus the types whose class asks to show
// its extension always ("AlwaysShowExt"). The program's list is read once, by its first use.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

namespace tarvok {

// The classes roots in merge order: HKCU\Software\Classes, then HKLM\Software\Classes.
std::vector<HKEY> classesRoots();

// The list from the given classes roots (each an open key; a root that can't be read adds nothing).
std::vector<std::string> scanKnownExtensions(const std::vector<HKEY>& roots);
// Whether the class named by the extension key's default value carries "AlwaysShowExt".
bool progIDAlwaysShowsExt(const std::vector<HKEY>& roots, const std::string& extKey);

// GetKnownExtensions: the list of the first call, copied (concurrent first calls share one scan).
class KnownExtensions {
public:
    std::vector<std::string> list();

private:
    std::once_flag once_;
    std::vector<std::string> list_;
};

}  // namespace tarvok
