// Free names for new items in a folder. "Exists" means the name can be examined in the folder
// without following links (an item that cannot be examined for another reason than its absence
// counts as existing). Each numbered series stops at a fixed number: a folder where every name of
// the series is taken gives an error, never a name that is taken.
#pragma once
#include <string>

#include "base/error.h"

namespace tarvok {

// The highest number of the "stem (N)ext" series.
inline constexpr int kMaxNameNumber = 1000;

// The first free "stem (N)ext" for N = 2 .. kMaxNameNumber; never the name itself. A dot at the
// first position does not start an extension (".gitignore" gives ".gitignore (2)").
Result<std::string> uniqueTargetName(const std::string& dir, const std::string& name);

// The name for a copy of an item into its own folder: "stem - 副本ext", then "stem - 副本 (2)ext"
// up to 999; here a leading dot does start the extension (".env" gives " - 副本.env").
Result<std::string> selfCopyName(const std::string& dir, const std::string& name);

// The name itself when free, else the first free "stem (N)ext" for N = 2 .. kMaxNameNumber.
Result<std::string> uniqueNameInDir(const std::string& dir, const std::string& name);

// Whether `name` exists in the normalised local folder `dir`.
bool nameExistsIn(const std::string& dir, const std::string& name);

}  // namespace tarvok
