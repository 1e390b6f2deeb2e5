// Name search on real folders: matching and its order, the result limit and the time budget
// (with a clock the test drives), folders that cannot be read, links, the per-folder icons
// document, the volume scope and the paths a search refuses.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include "fs/search.h"
#include "fs/tree_walk_windows.h"
#include "tests/fs/browse_fixture.h"
#include "tests/support/program_wiring.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"

using namespace tarvok;

namespace {

std::vector<std::string> relNames(const SearchResult& r, const std::string& root) {
    std::vector<std::string> out;
    // The extra one skips the separator, so `root` must come without a trailing backslash.
    for (const auto& e : r.entries) out.push_back(e.path.substr(root.size() + 1));
    return out;
}

// A folder whose listing fails with access denied, as one the user may not read does. The prefix
// belongs to the user the tests run as (root under CI, which every permission lets through), so
// the walk's listing seam stands in for the refusal.
class DeniedFolder {
public:
    explicit DeniedFolder(std::string path)
        : seam_([p = std::move(path)](FsTestSeam& s) {
              s.listingFault = [p](const std::string& folder, size_t) -> unsigned long {
                  // The comparison is exact, so the path must be spelled as the walk spells it; 0
                  // lets the listing of other folders go ahead.
                  return folder == p ? ERROR_ACCESS_DENIED : 0;
              };
          }) {}

private:
    test::ScopedFsTestSeam seam_;
};

}  // namespace

TEST(Search, MatchesNamesInWalkOrderPassingOverLinksUnreadableFoldersAndTheIconsDocument) {
    test::ScratchDir dir("search");
    test::ScratchDir outside("search-out");
    const std::string root = dir.path();
    test::makeFile(dir.file("Report.txt"), "12345");
    test::makeDir(dir.file("sub"));
    test::makeFile(dir.file("sub\\annual report.PDF"));
    test::makeFile(dir.file("sub\\.hidden-report"), "", FILE_ATTRIBUTE_HIDDEN);
    test::makeFile(dir.file("sub\\icons.txt"));
    // This name and the temporary one in other letters both contain "icons", yet a search for that
    // word must give icons.txt alone.
    test::makeFile(dir.file("sub\\tarvok_icons.json"));
    test::makeFile(dir.file("sub\\Tarvok_Icons.json.tmp"));
    test::makeFile(dir.file("sub\\Äpfel.txt"));
    test::makeDir(dir.file("zeta"));
    test::makeDir(dir.file("zeta\\Reports"));
    test::makeFile(dir.file("zeta\\Reports\\q1.txt"));
    test::makeDir(dir.file("denied"));
    test::makeFile(dir.file("denied\\report-inside.txt"));
    test::makeFile(outside.file("report-outside.txt"));
    ASSERT_TRUE(test::makeHostLink(dir.file("report-link"), outside.path()));
    // Without this check a broken link would also give no match for "outside", and the test would
    // prove nothing.
    ASSERT_TRUE(test::exists(dir.file("report-link\\report-outside.txt")));  // the link leads somewhere
    test::setTimes(dir.file("Report.txt"), 0, 1'600'000'000);
    DeniedFolder denied(dir.file("denied"));

    struct Case {
        const char* query;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"report", {"Report.txt", "sub\\.hidden-report", "sub\\annual report.PDF", "zeta\\Reports"}},
        {"  REPORT\t", {"Report.txt", "sub\\.hidden-report", "sub\\annual report.PDF", "zeta\\Reports"}},
        {"icons", {"sub\\icons.txt"}},
        {"äPFEL", {"sub\\Äpfel.txt"}},
        {"q1", {"zeta\\Reports\\q1.txt"}},
        {"inside", {}},
        {"outside", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto r = searchFiles(root, c.query, "subdir", 300);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(relNames(*r, root), c.want);
        // A folder that can't be read is passed over without marking the result as cut short.
        EXPECT_EQ(r->stop, SearchStop::None);
    }

    auto r = searchFiles(root, "report", "subdir", 300);
    ASSERT_TRUE(r && r->entries.size() == 4);
    const Entry& file = r->entries[0];
    // The size 5 is the length of "12345", and the time is the one set above.
    EXPECT_EQ(file, (Entry{"Report.txt", dir.file("Report.txt"), false, 5, 1'600'000'000, "txt", false}));
    EXPECT_TRUE(r->entries[1].hidden);
    // The extension keeps its letter case, although names are matched without it.
    EXPECT_EQ(r->entries[2].extension, "PDF");
    EXPECT_TRUE(r->entries[3].isDir);
    EXPECT_EQ(r->entries[3].size, 0);
}

TEST(Search, BlankQueryGivesNothingAndBadRootsAreRefused) {
    test::ScratchDir dir("search-bad");
    test::makeFile(dir.file("x.txt"));
    auto blank = searchFiles(dir.path(), " \t ", "subdir", 300);
    // A blank query succeeds with an empty result, unlike a blank root, which is an error.
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->entries.empty());
    EXPECT_EQ(blank->stop, SearchStop::None);

    struct Case {
        const char* root;
        const char* message;  // "" where the path checks give their own
    };
    const Case cases[] = {
        {"", "搜索路径为空"},
        {"   ", "搜索路径为空"},
        {"mtp://device/storage", "不支持在虚拟路径中递归搜索"},
        {"webdav://1/folder", "不支持在虚拟路径中递归搜索"},
        {"extfs://sftp/home", "不支持在虚拟路径中递归搜索"},
        {"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", "不支持在虚拟路径中递归搜索"},
        {"relative\\folder", ""},
        {"C:drive-relative", ""},
    };
    for (const Case& c : cases) {
        // Both scopes must refuse, so the volume scope may not take a drive out of a path such as
        // "C:drive-relative" and search there.
        for (const char* scope : {"subdir", "volume"}) {
            SCOPED_TRACE(std::string(c.root) + " " + scope);
            auto r = searchFiles(c.root, "x", scope, 300);
            ASSERT_FALSE(r);
            if (*c.message) {
                EXPECT_EQ(r.error().message(), c.message);
            }
        }
    }
}

TEST(Search, StopsAtTheLimitAndSaysSoOnlyWhenMoreMatchesExist) {
    const ProgramOwners owners = test::makeTestProgramOwners();
    test::ScratchDir dir("search-cap");
    for (int i = 0; i < 5; ++i) test::makeFile(dir.file("m" + std::to_string(i) + ".txt"));
    test::makeFile(dir.file("other.txt"));
    struct Case {
        int limit;
        size_t count;
        SearchStop stop;
    };
    // Five names match. A limit of 4 leaves one out and reports it, while a limit of 5 takes them
    // all and is not reported as reached. With 0 or a negative limit these five are not cut.
    for (const Case& c : {Case{3, 3, SearchStop::Limit}, Case{4, 4, SearchStop::Limit}, Case{5, 5, SearchStop::None},
                          Case{0, 5, SearchStop::None}, Case{-1, 5, SearchStop::None}}) {
        SCOPED_TRACE(c.limit);
        auto r = searchFiles(dir.path(), "M", "subdir", c.limit);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->entries.size(), c.count);
        for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(r->entries[i].name, "m" + std::to_string(i) + ".txt");
        EXPECT_EQ(r->stop, c.stop);
    }

    // The page's reply carries the sign.
    auto page = test::callPage(owners, "SearchFiles", {dir.path(), "m", "subdir", 2});
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ((*page)["entries"].size(), 2u);
    EXPECT_EQ((*page)["entries"][1]["name"], "m1.txt");
    EXPECT_EQ((*page)["cutShort"], true);
    EXPECT_EQ((*page)["stoppedBy"], "limit");
    auto whole = test::callPage(owners, "SearchFiles", {dir.path(), "m", "subdir", 300});
    ASSERT_TRUE(whole);
    EXPECT_EQ((*whole)["entries"].size(), 5u);
    EXPECT_EQ((*whole)["cutShort"], false);
    EXPECT_EQ((*whole)["stoppedBy"], "");
    auto refused = test::callPage(owners, "SearchFiles", {"mtp://x/y", "m", "subdir", 300});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "不支持在虚拟路径中递归搜索");
}

TEST(Search, StopsWhenTheTimeBudgetIsSpentAndKeepsWhatItFound) {
    test::ScratchDir dir("search-budget");
    // Two digits make the order by name the same as the order by number, so item02 comes before
    // item10.
    for (int i = 0; i < 20; ++i) test::makeFile(dir.file(fmt::format("item{:02}", i)));
    using namespace std::chrono;
    const auto t0 = steady_clock::now();
    struct Case {
        milliseconds step;  // how far the clock moves at every reading
        bool stopped;
    };
    for (const Case& c : {Case{seconds(1), true}, Case{milliseconds(0), false}, Case{milliseconds(400), false}}) {
        SCOPED_TRACE(c.step.count());
        // Each case starts its clock afresh, so time used up by the case before does not count.
        auto t = t0;
        // Every reading moves the clock on by one step. At 1 s a reading the ten seconds are gone
        // after about ten readings, part way through the twenty files. At 400 ms twenty readings
        // make 8 s, which still fits, and with a step of 0 no time passes.
        auto r = searchFiles(dir.path(), "item", "subdir", 300, [&] { return t += c.step; });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->stop, c.stopped ? SearchStop::Time : SearchStop::None);
        if (c.stopped) {
            // Cut part way: a start of the walk order, found within the ten seconds.
            ASSERT_GT(r->entries.size(), 5u);
            ASSERT_LT(r->entries.size(), 12u);
        } else {
            ASSERT_EQ(r->entries.size(), 20u);
        }
        // Checked for the cut result too: what was found before the stop must be the first names,
        // without gaps.
        for (size_t i = 0; i < r->entries.size(); ++i) EXPECT_EQ(r->entries[i].name, fmt::format("item{:02}", i));
    }
}

TEST(Search, VolumeScopeStartsAtTheDriveRoot) {
    test::ScratchDir dir("search-vol");
    // The volume holds other files as well, so the name has to be one that nothing else on it has.
    const std::string unique = test::uniqueName("volmark") + ".txt";
    test::makeDir(dir.file("a"));
    test::makeDir(dir.file("b"));
    test::makeFile(dir.file("a\\" + unique));
    // The volume scope needs a path with a drive letter to find the root from.
    ASSERT_EQ(dir.path()[1], ':');
    // From the sibling folder: only the volume scope reaches the file.
    auto inFolder = searchFiles(dir.file("b"), unique, "subdir", 1);
    ASSERT_TRUE(inFolder);
    EXPECT_TRUE(inFolder->entries.empty());
    // The start is spelled with ".." and a trailing backslash, and the path found must still come
    // out in its plain form.
    auto onVolume = searchFiles(dir.file("b\\..\\b\\"), unique, "volume", 1);
    ASSERT_TRUE(onVolume) << onVolume.error().message();
    ASSERT_EQ(onVolume->entries.size(), 1u);
    EXPECT_EQ(onVolume->entries[0].path, dir.file("a\\" + unique));
}
