// Properties of real items, the kind of a typed path, and the existence test.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <iostream>

#include "base/text.h"
#include "fs/file_service.h"
#include "fs/itemprops_windows.h"
#include "fs/paths.h"
#include "tests/fs/browse_fixture.h"
#include "tests/support/program_wiring.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using nlohmann::json;

namespace {
// The creation time as GetFileTime reports it on a handle of the item.
int64_t systemCreationTime(const std::string& path) {
    HANDLE h = CreateFileW(longPathW(path).c_str(), FILE_READ_ATTRIBUTES, 7, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    FILETIME c{}, a{}, m{};
    GetFileTime(h, &c, &a, &m);
    CloseHandle(h);
    return unixSecondsFromFileTime((uint64_t(c.dwHighDateTime) << 32) | c.dwLowDateTime);
}
}  // namespace

TEST(BrowseProps, FileFolderHomeAndRoot) {
    const ProgramOwners owners = test::makeTestProgramOwners();
    test::ScratchDir dir("props");
    const std::string file = dir.file("Report.Final.PDF");
    test::makeFile(file, std::string(4096, 'r'));
    test::setTimes(file, 978307200, 1262304000);  // created 2001-01-01, written 2010-01-01
    const std::string folder = dir.file("Ordner.alt");
    test::makeDir(folder);
    test::setTimes(folder, 978307200, 1300000000);

    // The page's text is normalised; the record carries the path that was examined.
    std::string sent = dir.path() + "/Ordner.alt/../Report.Final.PDF";
    auto f = GetProperties(test::noOwners(), sent);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->name, "Report.Final.PDF");
    EXPECT_EQ(f->path, file);
    EXPECT_FALSE(f->isDir);
    EXPECT_EQ(f->size, 4096);
    EXPECT_EQ(f->modified, 1262304000);
    EXPECT_EQ(f->extension, "PDF");
    // Wine keeps no creation time of its own: it reports the last-write time there and ignores the
    // one set above. Compare with the time the system reports through another call, and say when
    // the set time did not stick, since the two times are then the same and cannot be told apart.
    const int64_t reported = systemCreationTime(file);
    EXPECT_EQ(f->created, reported);
    EXPECT_EQ(fileCreatedTime(file), reported);
    if (reported == 978307200)
        EXPECT_NE(f->created, f->modified);
    else
        std::cout << "[ info ] this system does not keep creation times (reports " << reported
                  << ", the last-write time)\n";

    // A folder's creation time is its last-write time.
    auto d = GetProperties(test::noOwners(), folder);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_TRUE(d->isDir);
    EXPECT_EQ(d->modified, 1300000000);
    EXPECT_EQ(d->created, d->modified);
    EXPECT_EQ(d->extension, "alt");

    // The file system's spelling of the name, not the page's.
    auto lower = GetProperties(test::noOwners(), dir.file("report.final.pdf"));
    ASSERT_TRUE(lower) << lower.error().message();
    EXPECT_EQ(lower->name, "Report.Final.PDF");

    // Blank is the home folder: the page learns its path this way at start-up.
    auto home = test::callPage(owners, "GetProperties", json::array({""}));
    ASSERT_TRUE(home) << home.error().message();
    EXPECT_EQ((*home)["path"], *homeFolder());
    EXPECT_EQ((*home)["isDir"], true);
    EXPECT_EQ(home->size(), 7u);
    for (const char* key : {"name", "path", "isDir", "size", "modified", "created", "extension"})
        EXPECT_TRUE(home->contains(key)) << key;

    auto root = GetProperties(test::noOwners(), "c:");
    ASSERT_TRUE(root) << root.error().message();
    EXPECT_EQ(root->path, "C:\\");
    EXPECT_EQ(root->name, "C:\\");
    EXPECT_TRUE(root->isDir);

    nlohmann::ordered_json ordered = FileProps{};
    std::vector<std::string> keys;
    for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "path", "isDir", "size", "modified", "created", "extension"}));
}

TEST(BrowseProps, MissingItemsAndWildcards) {
    test::ScratchDir dir("missing");
    test::makeFile(dir.file("a1.txt"));
    for (const std::string& p : {dir.file("nothing.txt"), dir.file("a*.txt"), dir.file("a?.txt")}) {
        auto r = GetProperties(test::noOwners(), p);
        ASSERT_FALSE(r) << p << " examined as " << r->name;  // a pattern must not match a1.txt
        EXPECT_NE(r.error().message().find(p), std::string::npos) << r.error().message();
    }
    EXPECT_EQ(fileCreatedTime(dir.file("nothing.txt")), 0);
}

TEST(BrowseProps, PathKindAndPathExists) {
    const ProgramOwners owners = test::makeTestProgramOwners();
    test::ScratchDir dir("kind");
    test::makeFile(dir.file("f.txt"));
    test::makeDir(dir.file("d"));
    struct Case {
        std::string path;
        const char* kind;
        bool exists;
    };
    const Case cases[] = {
        {"", "dir", true},
        {"   ", "dir", true},
        {"webdav://srv/folder", "dir", true},
        {"extfs://zip/YWJj", "dir", false},  // its archive ("abc") is not there
        {"shell:::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", "dir", true},
        {"::{208D2C60-3AEA-1069-A2D7-08002B30309D}", "dir", true},
        {"mtp://phone/DCIM", "dir", false},  // no portable device is connected
        {dir.file("f.txt"), "file", true},
        {"  " + dir.file("f.txt") + "  ", "file", true},  // both trim first
        {dir.file("d"), "dir", true},
        {dir.file("d") + "\\..\\f.txt", "file", true},
        {dir.file("none"), "", false},
        {"\\\\.\\C:\\", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto kind = test::callPage(owners, "PathKind", json::array({c.path}));
        ASSERT_TRUE(kind);
        EXPECT_EQ(*kind, c.kind);
        auto exists = test::callPage(owners, "PathExists", json::array({c.path}));
        ASSERT_TRUE(exists);
        EXPECT_EQ(*exists, c.exists);
    }
}

// Relative and drive-relative paths would resolve against the working folder: with a real file
// of that name in the working folder, they must still be refused everywhere.
TEST(BrowseProps, WorkingFolderIsNeverUsed) {
    test::ScratchDir dir("cwd");
    test::makeFile(dir.file("a.txt"), "x");
    test::makeDir(dir.file("sub"));
    wchar_t saved[MAX_PATH * 4];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH * 4, saved), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(toWide(dir.path()).c_str()));
    const std::string drive = dir.path().substr(0, 2);
    for (const std::string& p : {std::string("a.txt"), std::string("sub"), std::string("."),
                                 drive + "a.txt", std::string("sub\\..\\a.txt")}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(PathKind(p), "");
        EXPECT_FALSE(PathExists(test::noOwners(), p));
        EXPECT_FALSE(GetProperties(test::noOwners(), p));
        EXPECT_FALSE(ListDir(test::noOwners(), p));
    }
    SetCurrentDirectoryW(saved);
}
