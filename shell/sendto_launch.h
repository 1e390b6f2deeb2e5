// The two send-to actions that start another program: a shortcut's target program, given the
// shortcut's arguments and the item, and any other Send To entry opened by the shell's default
// verb with the item as its parameter.
#pragma once
#include <string>

#include "base/error.h"

namespace tarvok {

// Starts `program` directly (not waited for) with the arguments of `argText` and `item` as one
// more argument, in the item's folder.
Status startSendToProgram(const std::string& program, const std::string& argText, const std::string& item);
// The shell's default verb of `entryPath` with the item, quoted, as its parameters.
Status openSendToEntry(const std::string& entryPath, const std::string& item);

}  // namespace tarvok
