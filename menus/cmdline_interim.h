// Small private stand-ins for the shared command-line functions and the probe child's invoke
// request, used by the menu invocation until the owners' versions are wired in.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace tarvok {

// The program of the line started through the shell's "runas" verb, not waited for. A declined
// prompt fails with an error tagged errElevationCancelledTag.
Status interimRunElevated(const std::string& line, const std::string& workDir);
// One extension item run in the probe child.
Status comInvokeInChild(const std::string& clsid, const std::string& path, uint32_t cmdId,
                        const std::vector<std::string>& labels);

}  // namespace tarvok
