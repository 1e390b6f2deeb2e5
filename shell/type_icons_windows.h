// Files whose icon is their type's: the shell draws most files by their type alone, so one
// extraction serves every file of that type. Programs, icon files, shortcuts and the types whose
// registry classes draw each file itself keep an extraction per file.
#pragma once
#include <map>
#include <mutex>
#include <string>

namespace tarvok {

// The lower-case extension with its dot under which files of the path's type share one icon, or
// "" when the path names no existing file or the file's own icon may differ from its type's: no
// extension, a type with icon resources
// of its own or a shortcut, or a type whose classes (the extension, its ProgID and current
// version, the user's choice, the system associations of the extension and of its perceived type;
// the user's keys before the machine's) give "%1" as their default icon or name an icon handler.
// The registry is read once per extension until forget().
class SharedIconTypes {
public:
    std::string typeOf(const std::string& path);
    void forget();

private:
    std::mutex mu_;
    std::map<std::string, bool> sharedByExt_;  // lower-case extension with its dot -> files share its icon
};

}  // namespace tarvok
