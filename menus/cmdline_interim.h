// Small private stand-ins for the shared command-line functions and the probe child's invoke
// request, used by the menu invocation until the owners' versions are wired in.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tarvok {

// Environment references (%NAME%) expanded by the system.
std::string interimExpandWinEnv(const std::string& line);
// Program (as written, quotes kept) and the argument text after it, trimmed.
std::pair<std::string, std::string> interimSplitCommandLine(const std::string& line);
// Arguments split the way the C run time splits a command line.
std::vector<std::string> interimTokenizeArgs(const std::string& args);
// %1 %L %V %W (quoted or bare) replaced by the path (or its folder for %W), %* removed.
std::string interimSubstitutePathPlaceholders(const std::string& line, const std::string& path);
// The program of the line started through the shell's "runas" verb, not waited for. A declined
// prompt fails with an error tagged errElevationCancelledTag.
Status interimRunElevated(const std::string& line, const std::string& workDir);
// One extension item run in the probe child.
Status comInvokeInChild(const std::string& clsid, const std::string& path, uint32_t cmdId,
                        const std::vector<std::string>& labels);

}  // namespace tarvok
