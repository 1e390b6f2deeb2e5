#pragma once
#include <string>
#include <vector>

namespace tarvok {

struct ProgramOwners;
struct ProgramStart;

// Starts the user-facing instance for `start` with the program's `owners` (made for that start)
// and runs it until it quits; answers the process's exit code.
int runUserInstance(const std::vector<std::string>& args, const ProgramStart& start, const ProgramOwners& owners);

}  // namespace tarvok
