// The run of one start of the program (the entry point's whole work after its crash output).
#pragma once
#include <string>
#include <vector>

namespace tarvok {

struct ProgramStart;

// The command line in UTF-8 (position 0 is the program).
std::vector<std::string> programArguments(int argc, wchar_t** argv);

// Runs the helper role the command line names, else the user-facing instance, for `start`;
// answers the process's exit code.
int runProgram(const std::vector<std::string>& args, const ProgramStart& start);

}  // namespace tarvok
