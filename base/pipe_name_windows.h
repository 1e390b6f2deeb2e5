// Names for the program's own overlapped pipes to its children.
#pragma once
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvok {

// "\\.\pipe\tarvok-<kind>-<process id>-<16 random hexadecimal digits>": a name no other pipe of
// the machine has, for a pipe made with FILE_FLAG_FIRST_PIPE_INSTANCE (which refuses a name in use).
Result<std::wstring> freshPipeName(std::string_view kind);

}  // namespace tarvok
