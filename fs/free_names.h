// Free names for new items in a folder. "Exists" means the name can be examined in the folder
// without following links.
#pragma once
#include <string>

namespace tarvok {

// The first free "stem (N)ext" for N = 2, 3, ... without limit; never the name itself. A dot at the
// first position does not start an extension (".gitignore" gives ".gitignore (2)").
std::string uniqueTargetName(const std::string& dir, const std::string& name);

// The name for a copy of an item into its own folder: "stem - 副本ext", then "stem - 副本 (2)ext"
// up to 999; here a leading dot does start the extension (".env" gives " - 副本.env").
std::string selfCopyName(const std::string& dir, const std::string& name);

// The name itself when free, else the first free "stem (N)ext" for N = 2..999, else the name.
std::string uniqueNameInDir(const std::string& dir, const std::string& name);

// Whether `name` exists in the normalised local folder `dir`.
bool nameExistsIn(const std::string& dir, const std::string& name);

}  // namespace tarvok
