// The start-up warm-up goes through the bound page methods and logs what it found.
#include <gtest/gtest.h>

#include "base/diag_windows.h"
#include "app/file_service.h"
#include "app/startup_warmup.h"
#include "base/files.h"
#include "base/paths.h"

using namespace tarvok;

namespace {

// The main log's lines written since `from` (the log is shared with other tests of this build).
std::string logSince(size_t from) {
    // The offset is in bytes of the whole file. A missing log, or one that hasn't grown, gives an
    // empty string.
    auto text = readFile(joinPath(diagTmpDir(), "cv_diag.log"));
    return text && text->size() > from ? text->substr(from) : std::string();
}
// Taken before the run and handed to logSince after it. A missing log counts as 0, so all that is
// written later is new.
size_t logSize() {
    auto text = readFile(joinPath(diagTmpDir(), "cv_diag.log"));
    return text ? text->size() : 0;
}

TEST(StartupWarmup, LogsDrivesAndTheirIcons) {
    auto table = makeFileServiceTable();
    // Replaces the real drive list, so the test doesn't depend on the disks of the machine.
    webshell::bindMethod(table, "GetDrives", [] {
        return webshell::Json::array({{{"letter", "Q"}}, {{"letter", "R"}}});
    });
    std::vector<webshell::Json> asked;
    webshell::bindMethod(table, "GetIcon", [&](std::string path, int size, bool dir) -> Result<std::string> {
        asked.push_back({path, size, dir});
        // One icon fails on purpose: the warm-up has to go on and log it with length 0, while the
        // eight characters returned for Q give len=8.
        if (path == "R:\\") return fail("no icon");
        return std::string("iVBORw0K");
    });
    const size_t from = logSize();
    runStartupWarmup(table, "dev");
    const std::string log = logSince(from);
    EXPECT_NE(log.find(" drives=2\n"), std::string::npos) << log;
    EXPECT_NE(log.find("startup stamp="), std::string::npos) << log;
    EXPECT_NE(log.find(" | startup icon Q:\\ len=8\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" | startup icon R:\\ len=0\n"), std::string::npos) << log;
    ASSERT_EQ(asked.size(), 2u);
    // The letter "Q" has become the root path "Q:\", asked for as a folder at size 32.
    EXPECT_EQ(asked[0], (webshell::Json{"Q:\\", 32, true}));
}

TEST(StartupWarmup, DriveListFailureIsOneLine) {
    auto table = makeFileServiceTable();
    // The element type doesn't matter, as the method just fails.
    webshell::bindMethod(table, "GetDrives", []() -> Result<std::vector<int>> { return fail("磁盘列表读取失败"); });
    const size_t from = logSize();
    runStartupWarmup(table, "dev");
    const std::string log = logSince(from);
    EXPECT_NE(log.find(" | startup drives error: 磁盘列表读取失败\n"), std::string::npos) << log;
    // The summary line has to be missing: after a failed drive list there is nothing to sum up.
    EXPECT_EQ(log.find("startup stamp="), std::string::npos) << log;
}

}  // namespace
