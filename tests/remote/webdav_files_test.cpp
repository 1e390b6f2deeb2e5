// The file operations of "webdav://" paths that answer at once, through the page's entry points
// and the location table, against the tests' apache2, each checked on the server's disk.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include "base/files.h"
#include "base/text.h"
#include "fs/file_service.h"
#include "fs/itemops.h"
#include "fs/textfile.h"
#include "remote/webdav_names.h"
#include "tests/remote/webdav_files_fixture.h"

using namespace tarvok;
using namespace tarvok::test;

namespace {

// Checks the WebDAV file operations that finish within the call, in four parts: name mapping
// alone, then listing, reading and writing, then creating and renaming, then opening through the
// local cache. Apart from the name mapping, each test puts files on the server's disk through the
// fixture, calls an entry point with a path built by path(), and compares both the returned value
// and what disk() shows. Steps within a test build on each other, so their order matters. The two
// local helpers exist for folder checks and for forging the date of a cached copy.
[[maybe_unused]] ApacheEnv* const apache = ApacheEnv::install(true);

// INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so without the first test
// a missing path would pass as a folder.
bool isFolder(const std::string& p) {
    const DWORD a = GetFileAttributesW(toWide(p).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Works for files only, as a folder would need FILE_FLAG_BACKUP_SEMANTICS to open. A failed ASSERT
// leaves just this helper, and the calling test goes on.
void setLastWrite(const std::string& path, int64_t unixSeconds) {
    HANDLE h = CreateFileW(toWide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // FILETIME counts 100 ns ticks from 1601, and 11'644'473'600 is the number of seconds from
    // there to 1970. Unix second 0 thus becomes 116'444'736'000'000'000 ticks, split below into
    // low and high halves.
    const uint64_t ticks = uint64_t(unixSeconds + 11'644'473'600LL) * 10'000'000ULL;
    FILETIME ft{DWORD(ticks), DWORD(ticks >> 32)};
    SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
}

}  // namespace

TEST(WebDavNames, RemoteNamesBecomeSafeLocalNames) {
    struct Case {
        const char* remote;
        const char* local;  // nullptr: refused
    } cases[] = {
        {"普通 文件.txt", "普通 文件.txt"}, {"a:b.txt", "a_b.txt"},  {"a\\..\\b", "a_.._b"},
        {"CON", "CON_"},                   {"nul.txt", "nul_.txt"}, {"lpt1.tar.gz", "lpt1_.tar.gz"},
        {"trail. ", "trail__"},            {"a\tb|c?", "a_b_c_"},   {"..", nullptr},
        {".", nullptr},                    {"", nullptr},
    };
    for (const auto& c : cases) {
        auto got = localNameForRemote(c.remote);
        if (c.local) {
            ASSERT_TRUE(got) << c.remote << ": " << got.error().message();
            EXPECT_EQ(*got, c.local);
        } else {
            ASSERT_FALSE(got) << c.remote << " -> " << *got;
            EXPECT_EQ(got.error().message(), std::string("服务器返回了无法在本地使用的名称「") + c.remote + "」");
        }
    }
    // Both the plain name and number 2 are taken, so 3 is the first free one. With nothing taken,
    // as in the next two lines, the result is still numbered, and a leading dot does not start an
    // extension.
    EXPECT_EQ(webdavUniqueName({"a.txt", "a (2).txt"}, "a.txt"), "a (3).txt");
    EXPECT_EQ(webdavUniqueName({}, ".env"), ".env (2)");
    EXPECT_EQ(webdavUniqueName({}, "noext"), "noext (2)");
    EXPECT_FALSE(webdavMemberNameUsable(".."));
    EXPECT_FALSE(webdavMemberNameUsable("a/b"));
    EXPECT_TRUE(webdavMemberNameUsable("a\\b"));  // a name on the server; made local separately
}

TEST_F(WebDavFilesTest, ListingPropertiesReadsAndTextWrites) {
    serverFile("b.txt", "bb");
    serverFile("A.txt", "a");
    serverFile("sub/c.txt", "c");
    serverFile("Zed/x", "x");
    auto list = ListDir(path(""));
    ASSERT_TRUE(list) << list.error().message();
    std::vector<std::string> order;
    for (const auto& e : *list) order.push_back(e.name + (e.isDir ? "/" : ""));
    // Folders come first, then names without regard to case: by bytes "Zed" would precede "sub".
    // The checks by index below rely on b.txt being last.
    EXPECT_EQ(order, (std::vector<std::string>{"sub/", "Zed/", "A.txt", "b.txt"}));
    EXPECT_EQ((*list)[3].path, path("b.txt"));
    EXPECT_EQ((*list)[3].size, 2);
    EXPECT_EQ((*list)[3].extension, "txt");
    EXPECT_GT((*list)[3].modified, 1700000000);
    auto inner = ListDir(path("sub"));
    ASSERT_TRUE(inner);
    ASSERT_EQ(inner->size(), 1u);
    EXPECT_EQ((*inner)[0].path, path("sub/c.txt"));

    auto props = GetProperties(path("b.txt"));
    ASSERT_TRUE(props);
    EXPECT_EQ(props->name, "b.txt");
    EXPECT_EQ(props->size, 2);
    EXPECT_FALSE(props->isDir);
    EXPECT_EQ(props->created, props->modified);
    EXPECT_TRUE(GetProperties(path("sub"))->isDir);

    auto text = ReadTextFile(path("b.txt"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->content, "bb");
    // The file holds two bytes and the limit is one, so the read is refused rather than cut short.
    EXPECT_EQ(owner_->readBytes(path("b.txt"), 1).error().message(), "文件超过大小上限，暂不支持预览");
    EXPECT_EQ(owner_->readBytes(path("sub"), 0).error().message(), "目标是文件夹");

    // Written back in the editor's encodings, straight onto the server's file.
    ASSERT_TRUE(WriteTextFile(path("b.txt"), "中a", "utf16le"));
    // The length is given because the text ends in a zero byte, which would otherwise be lost as
    // the string's terminator.
    EXPECT_EQ(readText(disk("b.txt")), std::string("\xFF\xFE\x2D\x4E\x61\x00", 6));
    for (const char* utf8 : {"utf8", "UTF-8", " utf-8 "}) {
        ASSERT_TRUE(WriteTextFile(path("sub/new.txt"), "中a", utf8)) << utf8;
        // The literal is split because "a" is a hex digit and would be read as part of the \xAD
        // escape.
        EXPECT_EQ(readText(disk("sub/new.txt")), "\xE4\xB8\xAD" "a") << utf8;
        // Emptied so that the next spelling must write the text itself.
        serverFile("sub/new.txt", "");
    }
    ASSERT_TRUE(WriteTextFile(path("sub/gb.txt"), "中", "gb18030"));
    EXPECT_EQ(readText(disk("sub/gb.txt")), "\xD6\xD0");
}

TEST_F(WebDavFilesTest, NewFoldersFilesAndRenames) {
    auto folder = CreateFolder(path(""), "新建文件夹");
    ASSERT_TRUE(folder) << folder.error().message();
    EXPECT_EQ(*folder, path("新建文件夹"));
    EXPECT_TRUE(isFolder(disk("新建文件夹")));
    EXPECT_EQ(CreateFolder(path(""), "新建文件夹").error().message(), "已存在同名项目");
    EXPECT_NE(CreateFolder(path(""), "a:b").error().message().find("名称包含非法字符"), std::string::npos);

    auto first = CreateFileItem(path("新建文件夹"), "a.txt");
    // Unlike CreateFolder, which refuses a taken name, a new file gets the next free one.
    auto second = CreateFileItem(path("新建文件夹"), "a.txt");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, path("新建文件夹/a.txt"));
    EXPECT_EQ(*second, path("新建文件夹/a (2).txt"));
    EXPECT_EQ(readText(disk("新建文件夹/a (2).txt")), "");

    // Renaming to the present name succeeds and is not taken for a clash with itself.
    EXPECT_EQ(*RenameItem(path("新建文件夹/a.txt"), "a.txt"), path("新建文件夹/a.txt"));
    EXPECT_EQ(RenameItem(path("新建文件夹/a.txt"), "a (2).txt").error().message(), "已存在同名项目");
    // The file was created empty; content shows that the rename carries the data along.
    serverFile("新建文件夹/a.txt", "keep");
    auto renamed = RenameItem(path("新建文件夹/a.txt"), "b 文件.txt");
    ASSERT_TRUE(renamed) << renamed.error().message();
    EXPECT_EQ(*renamed, path("新建文件夹/b 文件.txt"));
    EXPECT_EQ(readText(disk("新建文件夹/b 文件.txt")), "keep");
    EXPECT_FALSE(exists(disk("新建文件夹/a.txt")));
    EXPECT_FALSE(RenameItem(path(""), "x"));

    // A folder that takes no changes answers each with its refusal; nothing reports success.
    const std::string ro = addServer(server().base + "/readonly/");
    auto refusedFolder = CreateFolder("webdav://" + ro + "/", "x");
    ASSERT_FALSE(refusedFolder);
    EXPECT_EQ(refusedFolder.error().message(), "WebDAV 新建文件夹失败: 403");
    EXPECT_EQ(CreateFileItem("webdav://" + ro + "/", "y.txt").error().message(), "WebDAV 上传失败: 403");
    EXPECT_FALSE(exists(server().diskPath("readonly/x")));
    EXPECT_FALSE(exists(server().diskPath("readonly/y.txt")));
}

TEST_F(WebDavFilesTest, OpeningStreamsALocalCopyReusedOnlyWhileSizeAndDateMatch) {
    serverFile("docs/doc.txt", "one");
    ASSERT_TRUE(owner_->openItem(path("docs/doc.txt")));
    ASSERT_EQ(opened_.size(), 1u);
    const std::string copy = opened_[0];
    EXPECT_EQ(copy, config_->file("cache") + "\\" + id_ + "\\docs\\doc.txt");
    EXPECT_EQ(readText(copy), "one");
    const auto remote = GetProperties(path("docs/doc.txt"));
    ASSERT_TRUE(remote);

    // The same size and date: the copy is the server's file and is opened as it is.
    ASSERT_TRUE(writeFileAtomic(copy, "xyz"));
    // Writing the copy dated it now, so the server's date is put back. "xyz" is as long as "one",
    // which leaves only the content to tell a reused copy from a fetched one.
    setLastWrite(copy, remote->modified);
    ASSERT_TRUE(owner_->openItem(path("docs/doc.txt")));
    EXPECT_EQ(readText(copy), "xyz");
    // The same size but another date: fetched again.
    setLastWrite(copy, remote->modified - 3600);
    ASSERT_TRUE(owner_->openItem(path("docs/doc.txt")));
    EXPECT_EQ(readText(copy), "one");
    // Reused or fetched, each successful call opened the copy once.
    EXPECT_EQ(opened_.size(), 3u);
    EXPECT_EQ(owner_->openItem(path("docs")).error().message(), "目标是文件夹");

    // Every cache path stays inside the server's folder of the cache.
    auto rec = store_->parsePath(path(""))->first;
    for (const char* bad : {"..", "a/../../x", "a/./b", ""})
        EXPECT_EQ(files_->cachePath(rec, bad).error().message(), "非法的 WebDAV 缓存路径") << bad;
    // Only "/" separates folders here. The backslashes belong to the first name and become "_", so
    // its ".." cannot climb, and CON is changed as a reserved device name.
    EXPECT_EQ(*files_->cachePath(rec, "a\\..\\x/CON"), config_->file("cache") + "\\" + id_ + "\\a_.._x\\CON_");
}
