#pragma once
#include <string>
#include <vector>

namespace tarvok {

struct ProgramStart;

// Starts the user-facing instance for `start` and runs it until it quits; answers the process's
// exit code.
int runUserInstance(const std::vector<std::string>& args, const ProgramStart& start);

}  // namespace tarvok
