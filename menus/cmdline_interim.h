// A small private stand-in for the elevated start of a command line, used by the menu invocation
// until the owner's run-as chain is wired in.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarvok {

// The program of the line started through the shell's "runas" verb, not waited for. A declined
// prompt fails with an error tagged errElevationCancelledTag.
Status interimRunElevated(const std::string& line, const std::string& workDir);

}  // namespace tarvok
