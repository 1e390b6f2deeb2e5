// Command lines for child processes. Every command line of the program is
// built here, so quoting follows one rule: the one CommandLineToArgvW and the
// C run time use to split it again.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace tarvok {

// One argument quoted for a Windows command line (unchanged when it needs no quotes).
std::string quoteArg(std::string_view arg);
// The same, always in double quotes (for values that stand in a template's quoted place).
std::string quoteArgAlways(std::string_view arg);
// The whole command line: each argument quoted and separated by one blank.
std::string buildCommandLine(const std::vector<std::string>& args);

}  // namespace tarvok
