// Moving items into the folder they are already in, spelled another way (letter
// case, the short name, another drive that leads to the same folder, the
// extended form): the same place, so nothing moves, the item counts as skipped
// and no undo entry is recorded.
#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/text.h"
#include "fs/file_jobs.h"
#include "fs/paths.h"
#include "fs/undo.h"
#include "tests/fs/browse_fixture.h"
#include "tests/fs/fileops_fixture.h"
#include "webshell/page_surface.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"

using namespace tarvok;

namespace {

std::string upper(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

// The spellings of `folder` this system offers, each with what it is.
std::vector<std::pair<std::string, std::string>> spellingsOf(const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> out = {{"letter case", upper(folder)},
                                                            {"extended form", "\\\\?\\" + folder}};
    wchar_t shortBuf[MAX_PATH];
    if (DWORD n = GetShortPathNameW(toWide(folder).c_str(), shortBuf, MAX_PATH); n && n < MAX_PATH) {
        std::string s = toUtf8(shortBuf);
        if (s != folder) out.push_back({"short name", s});
    }
    // Under Wine drive Z: is the host's root: the same folder through another drive letter.
    if (std::string host = webshell::browser::unixPath(folder); !host.empty()) {
        std::string z = "Z:" + host;
        for (char& c : z)
            if (c == '/') c = '\\';
        out.push_back({"drive alias", z});
    }
    return out;
}

}  // namespace

TEST(MoveSelf, IntoItsOwnFolderSpelledAnotherWayNothingMoves) {
    test::TestFileSystem fs;
    test::ScratchDir dir("moveself");
    const std::string folder = dir.file("Self Folder With Long Name");
    test::makeDir(folder);
    test::makeFile(folder + "\\F.BIN", "f");
    auto spellings = spellingsOf(folder);
    EXPECT_GE(spellings.size(), 3u);
    for (const auto& [what, spelled] : spellings) {
        SCOPED_TRACE(what + ": " + spelled);
        fs.undo->clear();
        auto job = fs.jobs->runMove({folder + "\\F.BIN"}, spelled);
        EXPECT_EQ(job.outcome.skipped, 1) << job.outcome.message;
        EXPECT_EQ(job.outcome.done, 0);
        EXPECT_EQ(job.outcome.failed, 0);
        EXPECT_TRUE(job.moved.empty());
        auto single = fs.jobs->moveItem(folder + "\\F.BIN", spelled);
        ASSERT_TRUE(single) << single.error().message();
        EXPECT_EQ(*single, folder + "\\F.BIN");
        EXPECT_EQ(test::namesIn(folder), std::vector<std::string>{"F.BIN"});
        EXPECT_EQ(fs.undo->state()["count"], 0);
    }
    EXPECT_EQ(test::readText(folder + "\\F.BIN"), "f");
}
