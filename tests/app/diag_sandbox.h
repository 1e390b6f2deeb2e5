// A scratch installation for a test helper program: <scratch>\app\<name>.exe, whose
// diagnostics folder is therefore <scratch>\tmp.
#pragma once
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "tests/support/test_support.h"

namespace tarvok::test {

// The constructor copies the helper from the directory of the running test program, so it must
// have been built there. A constructor can't use gtest's ASSERT macros, so a failed copy is
// recorded and kept in ok_; check ok() before run().
class DiagSandbox {
public:
    explicit DiagSandbox(const std::string& fixture) : root_("diag") {
        // tmp is left absent on purpose, so that a test can see the helper create it.
        createDirs(root_.file("app"));
        exe_ = root_.file("app\\" + fixture + ".exe");
        const std::string built = joinPath(exeDir(), fixture + ".exe");
        ok_ = CopyFileW(toWide(built).c_str(), toWide(exe_).c_str(), FALSE) != 0;
        EXPECT_TRUE(ok_) << "copy " << built;
    }
    bool ok() const { return ok_; }
    const std::string& exe() const { return exe_; }
    std::string root() const { return root_.path(); }
    std::string tmp() const { return root_.file("tmp"); }
    std::string log(const std::string& name) const { return root_.file("tmp\\" + name); }
    ProcessResult run(const std::vector<std::string>& args) const { return runProcess(exe_, args); }

private:
    ScratchDir root_;
    std::string exe_;
    bool ok_ = false;
};

// Cuts at '\n' and drops it. A final newline adds no empty line: "a\nb\n" gives "a" and "b", while
// "a\n\nb" keeps the empty line between them.
inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace tarvok::test
