// The two name rules every operation that names an item shares: the check of a
// name the user typed, and the numbered free name "stem (N).ext".
#pragma once
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvok {

// Trims blanks at both ends and checks the name: not empty, "." or "..", and none of the nine
// characters \ / : * ? " < > |. Returns the trimmed name, which callers use from then on.
Result<std::string> validateName(std::string_view name);

// The highest number a free name gets ("a (1000).txt"); beyond it the folder is considered full
// rather than probing without end.
inline constexpr int kMaxNameNumber = 1000;

// The first of "stem (2).ext", "stem (3).ext", ... up to kMaxNameNumber that does not exist in
// `dir` (examined without following links). The extension is the text from the last dot, unless
// that dot is the name's first character (".gitignore" has none). The name itself is never
// returned. Fails when every numbered name is taken.
Result<std::string> uniqueTargetName(const std::string& dir, std::string_view name);

}  // namespace tarvok
