// Shortcuts through the shell-link object and zip files through zlib, made on disk and read back;
// the New templates with their type icons from fixture registrations.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "shell/icon_front.h"
#include "shell/newitems_windows.h"
#include "shell/shortcut_windows.h"
#include "shell/zip_archive.h"
#include "tests/shell/icon_test_support.h"
#include "tests/support/test_files.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using tarvok::test::namesIn;

namespace {

void writeText(const std::string& path, const std::string& text) { ASSERT_TRUE(writeFileAtomic(path, text)); }

}  // namespace

TEST(Shortcuts, WrittenAndReadBackWithFreeNames) {
    test::ScratchDir dir("lnk");
    const std::string item = dir.file("report.v2.txt");
    writeText(item, "x");

    auto first = createShortcutBeside(item);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(*first, dir.file("report.v2.txt.lnk"));  // the item's extension stays in the name
    ASSERT_TRUE(test::exists(*first));
    const std::string firstBytes = test::readText(*first);

    // A second shortcut never overwrites the first: it takes the next free name.
    auto second = createShortcutBeside(item);
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(*second, dir.file("report.v2.txt (2).lnk"));
    EXPECT_EQ(test::readText(*first), firstBytes);

    auto target = resolveShortcutTarget(*second);
    ASSERT_TRUE(target) << target.error().message();
    EXPECT_TRUE(iequalsAscii(*target, item)) << *target;

    // A file that is not a shortcut, and one without a target, are errors.
    writeText(dir.file("fake.lnk"), "not a link");
    EXPECT_FALSE(readShortcut(dir.file("fake.lnk")));
    EXPECT_FALSE(resolveShortcutTarget(dir.file("missing.lnk")));
}

// A shortcut is written beside an item that is there, under a name of its own, and nowhere else:
// not in the working folder for a blank path, not in a drive's root, not beside a stream.
TEST(Shortcuts, BesideAnItemOnlyWhenThereIsOne) {
    test::ScratchDir dir("lnkbad");
    test::ScratchDir cwd("lnkcwd");
    const std::string item = dir.file("item.txt");
    writeText(item, "x");
    wchar_t before[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, before);
    ASSERT_TRUE(SetCurrentDirectoryW(toWide(cwd.path()).c_str()));
    const auto rootNames = namesIn("C:\\");
    const struct {
        std::string path;
        const char* refusal;  // part of the message
    } cases[] = {
        {"", "路径为空"},
        {" ", "路径为空"},
        {"\t", "路径为空"},
        {"\xE3\x80\x80", "不支持相对路径"},  // an ideographic space is a name, and a relative one
        {"..\\..\\x.txt", "不支持相对路径"},
        {"Z:\\", "根目录"},
        {"Z:", "根目录"},
        {"C:\\", "根目录"},
        {dir.file("missing.txt"), "目标不存在"},
        {item + ":ads", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto made = createShortcutBeside(c.path);
        ASSERT_FALSE(made) << *made;
        EXPECT_NE(made.error().message().find(c.refusal), std::string::npos) << made.error().message();
    }
    SetCurrentDirectoryW(before);
    EXPECT_TRUE(namesIn(cwd.path()).empty());
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"item.txt"});
    EXPECT_EQ(namesIn("C:\\"), rootNames);
}

TEST(Shortcuts, DesktopNamesDropTheExtensionAndCountUp) {
    test::ScratchDir dir("desk");
    const std::string desktop = dir.file("Desktop");
    ASSERT_TRUE(createDirs(desktop));
    const std::string folder = dir.file("photos.2024");  // a folder's dot counts as an extension too
    ASSERT_TRUE(createDirs(folder));

    auto a = createShortcutOnDesktop(folder, desktop);
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(*a, joinPath(desktop, "photos - 快捷方式.lnk"));
    auto b = createShortcutOnDesktop(folder, desktop);
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, joinPath(desktop, "photos - 快捷方式 (2).lnk"));
    auto target = resolveShortcutTarget(*b);
    ASSERT_TRUE(target);
    EXPECT_TRUE(iequalsAscii(*target, folder)) << *target;

    // 52 names in all: with every one taken the call fails and writes nothing.
    for (int n = 3; n <= 52; ++n)
        writeText(joinPath(desktop, "photos - 快捷方式 (" + std::to_string(n) + ").lnk"), "");
    auto full = createShortcutOnDesktop(folder, desktop);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message(), "桌面快捷方式数量过多");
    EXPECT_FALSE(test::exists(joinPath(desktop, "photos - 快捷方式 (53).lnk")));
}

TEST(Shortcuts, TheDesktopIsTheKnownFolder) {
    test::ScratchDir dir("deskknown");
    const std::string item = dir.file(test::uniqueName("deskitem") + ".txt");
    writeText(item, "x");
    auto made = createShortcutOnDesktop(item);
    ASSERT_TRUE(made) << made.error().message();
    auto desktop = knownFolderPath(FOLDERID_Desktop, false, "桌面");
    ASSERT_TRUE(desktop);
    EXPECT_TRUE(iequalsAscii(parentDir(*made), *desktop)) << *made;
    EXPECT_TRUE(test::exists(*made));
    DeleteFileW(toWide(*made).c_str());
}

TEST(Zip, FolderTreeRoundTrip) {
    test::ScratchDir dir("zip");
    const std::string root = dir.file("项目 $(x) 'q'");
    ASSERT_TRUE(createDirs(joinPath(root, "sub\\empty")));
    std::string big;
    for (int i = 0; i < 300000; ++i) big += char('a' + (i * 7) % 26);
    writeText(joinPath(root, "a.txt"), "hello");
    writeText(joinPath(root, "sub\\big.bin"), big);
    writeText(joinPath(root, "sub\\空.txt"), "");

    auto zip = compressToZip(root);
    ASSERT_TRUE(zip) << zip.error().message();
    EXPECT_EQ(*zip, root + ".zip");
    ASSERT_TRUE(test::exists(*zip));
    auto entries = readZip(*zip);
    ASSERT_TRUE(entries) << entries.error().message();
    std::map<std::string, std::string> got;
    for (const auto& e : *entries) got[e.name] = e.isDir ? "<dir>" : e.data;
    const std::string top = "项目 $(x) 'q'/";
    EXPECT_EQ(got[top], "<dir>");
    EXPECT_EQ(got[top + "a.txt"], "hello");
    EXPECT_EQ(got[top + "sub/"], "<dir>");
    EXPECT_EQ(got[top + "sub/empty/"], "<dir>");
    EXPECT_EQ(got[top + "sub/big.bin"], big);
    EXPECT_EQ(got[top + "sub/空.txt"], "");
    EXPECT_EQ(got.size(), 6u);
    EXPECT_LT(test::readText(*zip).size(), big.size() / 4);  // really deflated

    // A second compression keeps the first archive and takes a time-stamped name.
    const std::string before = test::readText(*zip);
    auto again = compressToZip(root);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *zip);
    EXPECT_EQ(again->rfind(root + " ", 0), 0u);
    EXPECT_EQ(again->size(), root.size() + std::string(" 20261216-101010.zip").size());
    EXPECT_EQ(test::readText(*zip), before);
    EXPECT_TRUE(readZip(*again));
}

TEST(Zip, DamagedArchivesAreRefused) {
    test::ScratchDir dir("zipbad");
    const std::string file = dir.file("one.txt");
    writeText(file, std::string(5000, 'z'));
    auto zip = compressToZip(file);
    ASSERT_TRUE(zip);
    auto entries = readZip(*zip);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].name, "one.txt");

    // A changed CRC, and a declared size smaller than the data, are both caught.
    std::string bytes = test::readText(*zip);
    const size_t central = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    std::string crcBroken = bytes;
    crcBroken[central + 16] ^= 0x55;
    writeText(dir.file("crc.zip"), crcBroken);
    EXPECT_FALSE(readZip(dir.file("crc.zip")));
    std::string sizeBroken = bytes;
    sizeBroken[central + 24] = char(10);  // declared 10 (+ high bytes) instead of 5000
    sizeBroken[central + 25] = 0;
    writeText(dir.file("size.zip"), sizeBroken);
    EXPECT_FALSE(readZip(dir.file("size.zip")));
    EXPECT_FALSE(readZip(file));  // not an archive
}

TEST(NewItems, FixedTemplatesWithTypeIcons) {
    auto icons = IconFront::create();
    FileTypeIcons types(icons);
    const auto items = getNewItems(*icons, types);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"文件夹", ""},
        {"文本文档", "文本文档.txt"},
        {"RTF文本", "RTF文本.rtf"},
        {"Microsoft Word 文档", "Microsoft Word 文档.docx"},
        {"Excel 工作表", "Excel 工作表.xlsx"},
        {"PowerPoint 演示文稿", "PowerPoint 演示文稿.pptx"},
    };
    ASSERT_EQ(items.size(), expected.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].label, expected[i].first);
        EXPECT_EQ(items[i].fileName, expected[i].second);
        EXPECT_TRUE(test::decodeIconText(items[i].icon)) << items[i].label;
    }
}

TEST(NewItems, TypeIconFromTheRegistrationAndOneCacheEntry) {
    // A type whose ProgID names its icon: the answer shows the fixture module's icon 5, and every
    // spelling of the extension gets the same cached answer, also after the registration is gone.
    FileTypeIcons types(IconFront::create());
    std::string first;
    {
        // The machine's classes: the shell's type query here reads only those (Wine's classes root).
        test::TestClassKey ext(".tvnewkind"), cls("TarvokTest.NewKind");
        ext.set("", "", "TarvokTest.NewKind");
        cls.set("DefaultIcon", "", test::fixtureDll() + ",-5");
        first = types.iconFor(" TVNEWKIND ");
        auto img = test::decodeIconText(first);
        ASSERT_TRUE(img);
        EXPECT_TRUE(test::showsFixtureIcon(*img, test::kDllIcon5));
    }
    EXPECT_EQ(types.iconFor(".tvnewkind"), first);
    EXPECT_EQ(types.iconFor("tvNewKind"), first);
    EXPECT_EQ(newTypeKey(" TvNewKind "), ".tvnewkind");
    // The probe file never stays behind.
    EXPECT_FALSE(test::exists(joinPath(tempDir(), "cv_newicon.tvnewkind")));
    // A type nobody registered still gets a picture: the one of a type without association.
    EXPECT_TRUE(test::decodeIconText(types.iconFor(".tvnobodyknows")));
}
