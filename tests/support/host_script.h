// Host programs from the native tests under Wine: a /bin/sh script that answers through a file.
#pragma once
#include <string>
#include <vector>

namespace tarvok::test {

// Runs a /bin/sh script on the host with the given arguments ($1...). Wine starts a host
// program by its path but gives no handle to wait on, so the script's last act is to write
// its answer into `answerFile` (by a rename, so it appears whole); that file's arrival is
// waited for through a change notification on its folder. Empty when no answer came.
std::string runHostScript(const std::string& script, const std::vector<std::string>& args,
                          const std::string& answerFile);

}  // namespace tarvok::test
