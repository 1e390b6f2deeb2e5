// Shared helpers of the native tests: scratch folders and running the real program (the file
// helpers come with them).
#pragma once
#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace tarvok::test {

// A fresh folder under the temporary folder, removed with everything in it at scope exit.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag = "t");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "\\" + name; }

private:
    std::string path_;
};

struct ProcessResult {
    unsigned long exitCode = 0;
    std::string out;
    std::string err;
    bool timedOut = false;
};

// Runs a program with arguments (quoted for the Windows command line), captures its standard
// output and error, and waits up to `timeoutMs`. Extra environment entries ("NAME=value") are added.
ProcessResult runProcess(const std::string& exe, const std::vector<std::string>& args, unsigned timeoutMs = 60000,
                         const std::vector<std::string>& extraEnv = {});
// Runs the program under test.
ProcessResult runTarvok(const std::vector<std::string>& args, unsigned timeoutMs = 60000,
                        const std::vector<std::string>& extraEnv = {});
std::string tarvokExe();
// The program's test build (tests/standins), for the tests of what only its stand-ins can show.
std::string tarvokTestBuildExe();

}  // namespace tarvok::test
