// The check of a name the user typed for a new or renamed item. The numbered
// free names are in fs/free_names.
#pragma once
#include <string>
#include <string_view>

#include "base/error.h"
#include "fs/free_names.h"

namespace tarvok {

// Trims blanks at both ends and checks the name: not empty, "." or ".."; no control character
// (NUL, line breaks, tabs inside, DEL) and none of the nine characters \ / : * ? " < > |; not
// ending with a dot; not blanks before an extension ("  .txt"); not a device name the system
// reserves ("CON", "nul.txt", "LPT1.tar.gz", any letter case). Returns the trimmed name, which
// callers use from then on.
Result<std::string> validateName(std::string_view name);

}  // namespace tarvok
