// Host programs from the native tests under Wine: a /bin/sh script that answers through a file.
#pragma once
#include <chrono>
#include <string>
#include <vector>

namespace tarvok::test {

// Runs a /bin/sh script on the host with the given arguments ($1...). Wine starts a host
// program by its path but gives no handle to wait on, so the script's last act is to write
// its answer into `answerFile` (by a rename, so it appears whole); that file's arrival is
// waited for through a change notification on its folder. Empty when no answer came.
std::string runHostScript(const std::string& script, const std::vector<std::string>& args,
                          const std::string& answerFile, std::chrono::milliseconds limit = std::chrono::seconds(30));

// Runs a /bin/sh script on the host ($1... its arguments, Unix paths as given) and gives what it
// printed, its standard output and error together, with a last line "exit N" for its status.
// `answerFolder` (a Windows path) takes the answer file. Empty when no answer came in `limit`.
std::string hostOutput(const std::string& script, const std::vector<std::string>& args,
                       const std::string& answerFolder, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace tarvok::test
