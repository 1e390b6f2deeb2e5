#pragma once
#include <string>
#include <vector>

namespace tarvok {

// Starts the user-facing instance and runs it until it quits; answers the process's exit code.
int runUserInstance(const std::vector<std::string>& args);

}  // namespace tarvok
