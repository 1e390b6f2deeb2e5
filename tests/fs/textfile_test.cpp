/*
 * Checks how text and image files are read, decoded, written back and saved under a new name,
 * using real files in scratch folders. Most tests put exact bytes on disk with put, call the
 * function under test and compare what bytesOf reads back, so encodings and marks are checked at
 * byte level. Error messages are part of the contract and are often compared in full. Folder
 * listings through namesIn show whether a save left anything behind. The dialog tests replace the
 * modal dialogs with recording functions, and the last one prepares the shell dialog without
 * showing it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/files.h"
#include "base/handles.h"
#include "base/text.h"
#include "fs/imagefile.h"
#include "fs/remove_link_windows.h"
#include "fs/savedialog_windows.h"
#include "fs/textfile.h"
#include "tests/remote/host_links.h"
#include "tests/support/test_files.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using tarvok::test::namesIn;
using tarvok::test::ScratchDir;

namespace {

// ASSERT_TRUE returns from the function it stands in, so a failed write is reported but leaves
// only put, and the calling test goes on.
void put(const std::string& path, std::string_view bytes) { ASSERT_TRUE(writeFileAtomic(path, bytes)); }
// A failed read becomes a visible text, so a comparison fails with something readable and no empty
// result is dereferenced.
std::string bytesOf(const std::string& path) {
    auto b = readFile(path);
    return b ? *b : "<unreadable>";
}

}  // namespace

TEST(TextFileDecoding, EncodingMarkAndLosslessnessByTheBytes) {
    // mark tells whether the bytes began with a byte order mark, which content never includes.
    // lossless tells whether encoding the content again would give back the same bytes.
    struct Case {
        std::string bytes, encoding, content;
        bool mark, lossless;
    };
    // Inputs holding a zero byte need the explicit length, since a plain literal would end there.
    // The split literals matter too: "\xFEA" would read A as a further hex digit. In the third row
    // 3D D8 00 DE is the little-endian pair D83D DE00, which is U+1F600 and so F0 9F 98 80 in
    // UTF-8.
    const Case cases[] = {
        {"", "utf8", "", false, true},
        {"\xFF\xFE", "utf16le", "", true, true},
        {std::string("\xFF\xFE" "A\0\x3D\xD8\x00\xDE", 8), "utf16le", "A\xF0\x9F\x98\x80", true, true},
        {std::string("\xFE\xFF\0A", 4), "utf16be", "A", true, true},
        {std::string("\xFF\xFE" "A\0B", 5), "utf16le", "A", true, false},                 // odd byte lost
        {std::string("\xFF\xFE\x00\xD8", 4), "utf16le", "\xEF\xBF\xBD", true, false},     // unpaired surrogate
        {"\xEF\xBB\xBF中文", "utf8", "中文", true, true},
        {"中文 plain", "utf8", "中文 plain", false, true},
        {"\xD6\xD0\xCE\xC4", "gb18030", "中文", false, true},                             // GBK two-byte
        {"\x81\x30\x81\x30\x95\x32\x82\x36", "gb18030", "\xC2\x80\xF0\xA0\x80\x80", false, true},  // four-byte
        {"\xA3\xA0", "gb18030", "\xE3\x80\x80", false, false},  // decodes, but writes back as A1A1
        {"\xC3", "utf8", "\xC3", false, false},                  // one byte: neither UTF-8 nor GB18030
        {"abc\xFF", "utf8", "abc\xFF", false, false},
        {"\xEF\xBB\xBF\xFF", "utf8", "\xFF", true, false},
    };
    for (const auto& c : cases) {
        // Decoding returns a result for every row, the undecodable ones included. Those come back
        // as utf8 with their raw bytes as content, and lossless is the only sign that they can't
        // be saved.
        DecodedText d = decodeTextFile(c.bytes);
        EXPECT_EQ(d.encoding, c.encoding) << toHex(c.bytes);
        EXPECT_EQ(d.content, c.content) << toHex(c.bytes);
        EXPECT_EQ(d.mark, c.mark) << toHex(c.bytes);
        EXPECT_EQ(d.lossless, c.lossless) << toHex(c.bytes);
    }
}

TEST(ReadTextFile, SizeLimitFoldersAndMissingFiles) {
    ScratchDir dir("text");
    // The limit is inclusive: exactly kTextReadLimit bytes open, one byte more is refused.
    put(dir.file("max.txt"), std::string(kTextReadLimit, 'a'));
    put(dir.file("over.txt"), std::string(kTextReadLimit + 1, 'a'));
    auto max = ReadTextFile(test::noOwners(), dir.file("max.txt"));
    ASSERT_TRUE(max) << max.error().message();
    EXPECT_EQ(max->content.size(), size_t(kTextReadLimit));
    EXPECT_EQ(ReadTextFile(test::noOwners(), dir.file("over.txt")).error().message(), "文件超过 8MB，暂不支持内置编辑器打开");
    EXPECT_EQ(ReadTextFile(test::noOwners(), dir.path()).error().message(), "目标是文件夹");
    // Two blanks are trimmed to nothing, so this counts as an empty path and not as a missing
    // file.
    EXPECT_EQ(ReadTextFile(test::noOwners(), "  ").error().message(), "路径为空");
    // Only the presence of a message is checked here, not its wording.
    auto missing = ReadTextFile(test::noOwners(), dir.file("none.txt"));
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().message().empty());
    // Blanks around the path are trimmed.
    put(dir.file("gb.txt"), "\xD6\xD0\xCE\xC4");
    auto gb = ReadTextFile(test::noOwners(), "  " + dir.file("gb.txt") + " ");
    ASSERT_TRUE(gb);
    EXPECT_EQ(gb->encoding, "gb18030");
    EXPECT_EQ(gb->content, "中文");
}

// Read, edit and write back: the file keeps its encoding and its mark, the edit lands, and nothing
// is left beside it.
TEST(WriteTextFile, WritesBackInTheFilesOwnForm) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;  // the bytes after appending "字" to the content
    };
    // The appended character is U+5B57: E5 AD 97 in UTF-8, 57 5B in little-endian and 5B 57 in
    // big-endian UTF-16, D7 D6 in GB18030. The gb.txt row also holds the four-byte sequence 95 32
    // 82 36, so both sequence lengths must survive the round trip.
    const Case cases[] = {
        {"utf8.txt", "ab", "ab\xE5\xAD\x97"},
        {"utf8bom.txt", "\xEF\xBB\xBF" "ab", "\xEF\xBB\xBF" "ab\xE5\xAD\x97"},
        {"le.txt", std::string("\xFF\xFE" "a\0", 4), std::string("\xFF\xFE" "a\0\x57\x5B", 6)},
        {"be.txt", std::string("\xFE\xFF\0a", 4), std::string("\xFE\xFF\0a\x5B\x57", 6)},
        {"gb.txt", "\xD6\xD0\x95\x32\x82\x36", "\xD6\xD0\x95\x32\x82\x36\xD7\xD6"},
    };
    ScratchDir dir("text");
    for (const auto& c : cases) {
        put(dir.file(c.name), c.before);
        auto read = ReadTextFile(test::noOwners(), dir.file(c.name));
        ASSERT_TRUE(read) << c.name;
        // The call passes text and an encoding name but nothing about the mark, yet utf8bom.txt,
        // le.txt and be.txt must still begin with theirs.
        auto st = WriteTextFile(test::noOwners(), dir.file(c.name), read->content + "字", read->encoding);
        ASSERT_TRUE(st) << c.name << ": " << st.error().message();
        EXPECT_EQ(toHex(bytesOf(dir.file(c.name))), toHex(c.after)) << c.name;
        // Unchanged content written back gives the same bytes.
        auto again = ReadTextFile(test::noOwners(), dir.file(c.name));
        // A mark that slipped into the content or was added a second time would make the file
        // longer here.
        ASSERT_TRUE(WriteTextFile(test::noOwners(), dir.file(c.name), again->content, again->encoding));
        EXPECT_EQ(toHex(bytesOf(dir.file(c.name))), toHex(c.after)) << c.name;
    }
    std::vector<std::string> expected;
    for (const auto& c : cases) expected.push_back(c.name);
    // The table isn't in name order, so the names are sorted before the exact comparison, in which
    // one extra file is enough to fail.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(dir.path()), expected);
}

TEST(WriteTextFile, NewFilesAndChosenEncodings) {
    ScratchDir dir("text");
    ASSERT_TRUE(WriteTextFile(test::noOwners(), dir.file("new.txt"), "中", "utf8"));
    EXPECT_EQ(bytesOf(dir.file("new.txt")), "中");  // no mark on a new UTF-8 file
    // Unlike UTF-8, a new UTF-16 file does get a mark: FF FE comes first, then 41 00 for the
    // letter A.
    ASSERT_TRUE(WriteTextFile(test::noOwners(), dir.file("new16.txt"), "A", "utf16le"));
    EXPECT_EQ(toHex(bytesOf(dir.file("new16.txt"))), "fffe4100");
    // Every spelling of UTF-8, and a name that is no encoding at all, writes UTF-8 without a mark,
    // for new files and existing ones alike, whatever the existing file's own encoding.
    for (const char* enc : {"UTF-8", "utf-8", "UTF8", " utf-8 ", "Utf_8", "../../x"}) {
        SCOPED_TRACE(enc);
        for (const char* name : {"spelled.txt", "old16.txt"}) {
            // Each pass turns old16.txt into UTF-8, so it has to be made UTF-16 again for the next
            // one. spelled.txt isn't reset: it is a new file for the first spelling only and an
            // existing UTF-8 file after that.
            put(dir.file("old16.txt"), std::string("\xFF\xFE" "a\0", 4));
            auto st = WriteTextFile(test::noOwners(), dir.file(name), "中", enc);
            ASSERT_TRUE(st) << name << ": " << st.error().message();
            EXPECT_EQ(bytesOf(dir.file(name)), "中") << name;
        }
    }
    // A blank name on an existing file keeps the file's encoding.
    put(dir.file("be.txt"), std::string("\xFE\xFF\0a", 4));
    // The big-endian mark FE FF stays and b becomes 00 62, so both the mark and the byte order
    // come from the file already there.
    ASSERT_TRUE(WriteTextFile(test::noOwners(), dir.file("be.txt"), "b", ""));
    EXPECT_EQ(toHex(bytesOf(dir.file("be.txt"))), "feff0062");
    // A character GB18030 has no sequence for fails with the encoder's message, the file unchanged.
    put(dir.file("gb.txt"), "\xD6\xD0");
    // ED A0 80 is the surrogate U+D800 written in UTF-8 style, which is no character. Encoding
    // must fail before the file is touched, so D6 D0 is still there afterwards.
    auto st = WriteTextFile(test::noOwners(), dir.file("gb.txt"), "\xED\xA0\x80", "gb18030");
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().message().starts_with("编码为 GB18030 失败: ")) << st.error().message();
    EXPECT_EQ(bytesOf(dir.file("gb.txt")), "\xD6\xD0");
    EXPECT_EQ(WriteTextFile(test::noOwners(), dir.path(), "x", "utf8").error().message(), "目标是文件夹");
    EXPECT_EQ(WriteTextFile(test::noOwners(), " ", "x", "utf8").error().message(), "路径为空");
    // The parent folders don't exist, and the save must report failure. No particular message is
    // required.
    EXPECT_FALSE(WriteTextFile(test::noOwners(), dir.file("no\\such\\dir.txt"), "x", "utf8"));
}

// Bytes that the editor could not carry are never overwritten silently; read-only files are refused;
// a hidden file stays hidden.
TEST(WriteTextFile, RefusesLossAndKeepsAttributes) {
    ScratchDir dir("text");
    // Each row opens but can't be written back as it was: FF fits neither UTF-8 nor GB18030, the
    // UTF-16 file has a fifth byte without a partner, and A3 A0 decodes to a character that is
    // written as A1 A1.
    const std::pair<const char*, std::string> lossy[] = {
        {"bin.txt", "abc\xFF\x01"},
        {"odd16.txt", std::string("\xFF\xFE" "A\0B", 5)},
        {"dup.txt", "\xA3\xA0"},
    };
    for (const auto& [name, bytes] : lossy) {
        put(dir.file(name), bytes);
        auto read = ReadTextFile(test::noOwners(), dir.file(name));
        ASSERT_TRUE(read);
        // Even unedited content is refused, because the bytes on disk already hold something the
        // decoded text doesn't.
        auto st = WriteTextFile(test::noOwners(), dir.file(name), read->content, read->encoding);
        ASSERT_FALSE(st) << name;
        EXPECT_NE(st.error().message().find("已取消保存"), std::string::npos) << st.error().message();
        EXPECT_EQ(toHex(bytesOf(dir.file(name))), toHex(bytes)) << name;
    }
    put(dir.file("ro.txt"), "old");
    ASSERT_TRUE(SetFileAttributesW(toWide(dir.file("ro.txt")).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(WriteTextFile(test::noOwners(), dir.file("ro.txt"), "new", "utf8").error().message(), "文件为只读，无法保存（请先去掉只读属性）");
    EXPECT_EQ(bytesOf(dir.file("ro.txt")), "old");
    // Windows won't delete a file that is still marked read-only, so the attribute comes off
    // before the test ends.
    SetFileAttributesW(toWide(dir.file("ro.txt")).c_str(), FILE_ATTRIBUTE_NORMAL);

    put(dir.file("hidden.txt"), "old");
    ASSERT_TRUE(SetFileAttributesW(toWide(dir.file("hidden.txt")).c_str(), FILE_ATTRIBUTE_HIDDEN));
    // A save that puts a fresh file in the old one's place would lose the hidden attribute unless
    // it is carried over.
    ASSERT_TRUE(WriteTextFile(test::noOwners(), dir.file("hidden.txt"), "new", "utf8"));
    EXPECT_EQ(bytesOf(dir.file("hidden.txt")), "new");
    // On failure GetFileAttributesW returns a value with all bits set, so this check means
    // something only after the read above has shown that the file exists.
    EXPECT_TRUE(GetFileAttributesW(toWide(dir.file("hidden.txt")).c_str()) & FILE_ATTRIBUTE_HIDDEN);
    std::vector<std::string> expected = {"bin.txt", "dup.txt", "hidden.txt", "odd16.txt", "ro.txt"};
    EXPECT_EQ(namesIn(dir.path()), expected);
}

// A save never puts a regular file in a link's place (the target would keep its old text while the
// link is gone).
TEST(WriteTextFile, LinksAreRefusedAndKeptAsTheyAre) {
    ScratchDir dir("textlink");
    // The target lies in a second folder, so the listing of the first must show the link and
    // nothing else.
    ScratchDir outside("textlinkout");
    put(outside.file("target.txt"), "target");
    ASSERT_TRUE(test::makeSymbolicLink(outside.file("target.txt"), dir.file("link.txt"), false));
    auto st = WriteTextFile(test::noOwners(), dir.file("link.txt"), "new", "utf8");
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("目标是链接"), std::string::npos) << st.error().message();
    EXPECT_EQ(bytesOf(outside.file("target.txt")), "target");
    // Reading through the link would look the same if a regular file had replaced it, so the item
    // itself is tested for being a link.
    EXPECT_TRUE(isLinkItem(dir.file("link.txt"), GetFileAttributesW(toWide(dir.file("link.txt")).c_str())));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"link.txt"});
}

// What a run killed during a save left behind (its temporary copy) goes at the next save in that
// folder; a copy another save is writing, a fresh one and files of other names stay.
TEST(WriteTextFile, StaleTemporaryCopiesGoAtTheNextSave) {
    ScratchDir dir("textstale");
    // Each of the other three files differs from this one in a single respect that must save it:
    // held is open, fresh is recent, and other lacks the 16 hex digits in its name.
    const std::string stale = dir.file(".tarvok-txt-0123456789abcdef.tmp");
    const std::string held = dir.file(".tarvok-txt-00000000000000ff.tmp");
    const std::string fresh = dir.file(".tarvok-txt-fedcba9876543210.tmp");
    const std::string other = dir.file(".tarvok-txt-notours.tmp");
    for (const auto& p : {stale, held, fresh, other}) put(p, "half");
    // An hour old, except the fresh one.
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
    // FILETIME counts units of 100 nanoseconds, 10,000,000 to the second, so an hour is
    // 36,000,000,000 units.
    t.QuadPart -= 3600ULL * 10'000'000ULL;
    const FILETIME old{t.LowPart, t.HighPart};
    for (const auto& p : {stale, held, other}) {
        UniqueFile f(CreateFileW(toWide(p).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(f);
        // Only the last write time is set back, while the creation time stays current. The age
        // must therefore be taken from the last write, or stale would look new and remain.
        ASSERT_TRUE(SetFileTime(f.get(), nullptr, nullptr, &old));
    }
    // Opened without delete sharing, as by a save still in progress, so Windows refuses to delete
    // the file while this handle lives. It must stay open until the checks below are done.
    UniqueFile holding(CreateFileW(toWide(held).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holding);

    ASSERT_TRUE(WriteTextFile(test::noOwners(), dir.file("a.txt"), "saved", "utf8"));
    EXPECT_EQ(bytesOf(dir.file("a.txt")), "saved");
    EXPECT_FALSE(test::exists(stale));
    EXPECT_TRUE(test::exists(held));
    EXPECT_TRUE(test::exists(fresh));
    EXPECT_TRUE(test::exists(other));
    holding.reset();
}

TEST(WriteTextFile, PluginLocationsAreReadOnly) {
    EXPECT_EQ(WriteTextFile(test::noOwners(), "extfs://zip/a.txt", "x", "utf8").error().message(), "该位置为只读，不支持此操作");
}

TEST(ReadFileBase64, LimitsAndContent) {
    ScratchDir dir("b64");
    put(dir.file("small.bin"), std::string("\x00\xFF" "ab", 4));
    // The four bytes 00 FF 61 62 encode as AP9h for the first three and Yg== for the last, padded.
    // With a maximum of 3 the same file is refused.
    EXPECT_EQ(*ReadFileBase64(test::noOwners(), dir.file("small.bin"), 10), "AP9hYg==");
    EXPECT_EQ(ReadFileBase64(test::noOwners(), dir.file("small.bin"), 3).error().message(), "文件超过大小上限，暂不支持预览");
    put(dir.file("max.bin"), std::string(kBase64ReadLimit, 'x'));
    put(dir.file("over.bin"), std::string(kBase64ReadLimit + 1, 'x'));
    // Zero, a negative number and a maximum above the built-in limit all end up at
    // kBase64ReadLimit: a file of exactly that size is read, one byte more is refused.
    for (int64_t maximum : {int64_t(0), int64_t(-5), int64_t(100) * 1024 * 1024}) {
        auto got = ReadFileBase64(test::noOwners(), dir.file("max.bin"), maximum);
        ASSERT_TRUE(got) << maximum;
        // Base64 writes four characters for every three bytes begun, so the size is rounded up: 4
        // bytes give (4 + 2) / 3 * 4 = 8 characters.
        EXPECT_EQ(got->size(), size_t((kBase64ReadLimit + 2) / 3 * 4));
        EXPECT_EQ(ReadFileBase64(test::noOwners(), dir.file("over.bin"), maximum).error().message(), "文件超过大小上限，暂不支持预览");
    }
    EXPECT_EQ(ReadFileBase64(test::noOwners(), dir.path(), 0).error().message(), "目标是文件夹");
}

TEST(GetImageThumb, DataURLsOfImageFilesOnly) {
    ScratchDir dir("imgurl");
    put(dir.file("PHOTO.JPG"), "\xFF\xD8jpeg");
    put(dir.file("a.svg"), "<svg/>");
    put(dir.file("a.txt"), "text");
    // The type comes from the extension, in either letter case, and not from the contents: this
    // file is nothing but the letter p and is still served as image/png.
    put(dir.file("max.png"), std::string(kImageDataURLLimit, 'p'));
    put(dir.file("big.png"), std::string(kImageDataURLLimit + 1, 'p'));
    EXPECT_EQ(GetImageThumb(test::noOwners(), dir.file("PHOTO.JPG")), "data:image/jpeg;base64,/9hqcGVn");
    EXPECT_EQ(GetImageThumb(test::noOwners(), dir.file("a.svg")), "data:image/svg+xml;base64,PHN2Zy8+");
    EXPECT_TRUE(GetImageThumb(test::noOwners(), dir.file("max.png")).starts_with("data:image/png;base64,cHBw"));
    // Wrong type, too large, missing, a folder and a blank path all give the same empty string, so
    // a caller can't tell them apart.
    for (const std::string& p : {dir.file("a.txt"), dir.file("big.png"), dir.file("none.png"), dir.path() + "\\", std::string(" ")})
        EXPECT_EQ(GetImageThumb(test::noOwners(), p), "") << p;
}

TEST(SaveImageTransform, DataURLFormsAndMessages) {
    struct Case {
        std::string url, bytes, error;
    };
    // An empty error marks a row that must decode. In the fourth row base64 isn't the last
    // parameter before the comma and is still accepted, while a URL with no comma at all is
    // reported as not being base64. An empty payload has its own message, separate from one that
    // fails to decode.
    const Case cases[] = {
        {"data:image/png;base64,AP9h", std::string("\x00\xFF" "a", 3), ""},
        {"  data:image/png;base64,Zm8=  ", "fo", ""},
        {"data:image/png;base64,Zm8", "fo", ""},  // without padding
        {"data:image/jpeg;x=base64;foo,Zm8=", "fo", ""},
        {"image/png;base64,Zm8=", "", "数据格式不正确（缺少 data:image 前缀）"},
        {"data:text/plain;base64,Zm8=", "", "数据格式不正确（缺少 data:image 前缀）"},
        {"data:image/png,Zm8=", "", "数据格式不正确（不是 base64 编码）"},
        {"data:image/png;base64", "", "数据格式不正确（不是 base64 编码）"},
        {"data:image/png;base64,Zm!8", "", "图片数据解码失败"},
        {"data:image/png;base64,", "", "图片数据为空"},
    };
    for (const auto& c : cases) {
        auto got = decodeImageDataURL(c.url);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.url << ": " << got.error().message();
            EXPECT_EQ(*got, c.bytes) << c.url;
        } else {
            ASSERT_FALSE(got) << c.url;
            EXPECT_EQ(got.error().message(), c.error) << c.url;
        }
    }
}

TEST(SaveImageTransform, ReplacesTheFileOrLeavesItAndNoTemporaryFile) {
    ScratchDir dir("imgsave");
    const std::string img = dir.file("a.png");
    put(img, "old");
    ASSERT_TRUE(SetFileAttributesW(toWide(img).c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SaveImageTransform(img, "data:image/png;base64,bmV3"));
    EXPECT_EQ(bytesOf(img), "new");
    EXPECT_TRUE(GetFileAttributesW(toWide(img).c_str()) & FILE_ATTRIBUTE_HIDDEN);

    // SetFileAttributesW replaces the whole set, so the file is now read-only and no longer
    // hidden.
    ASSERT_TRUE(SetFileAttributesW(toWide(img).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(SaveImageTransform(img, "data:image/png;base64,eHl6").error().message(),
              "文件为只读，无法覆盖保存（请先去掉只读属性）");
    EXPECT_EQ(bytesOf(img), "new");
    // Cleared before the next call, so that the empty image data is the only reason left for
    // refusing it.
    SetFileAttributesW(toWide(img).c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(SaveImageTransform(img, "data:image/png;base64,").error().message(), "图片数据为空");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"a.png"});

    EXPECT_EQ(SaveImageTransform(dir.path(), "data:image/png;base64,bmV3").error().message(), "目标不是文件");
    EXPECT_FALSE(SaveImageTransform(dir.file("none.png"), "data:image/png;base64,bmV3"));
    for (const char* p : {"webdav://h/a.png", "extfs://z/a.png", "mtp://dev/a.png"})
        EXPECT_EQ(SaveImageTransform(p, "data:image/png;base64,bmV3").error().message(),
                  "网络位置 / 压缩包 / 便携设备内的图片暂不支持写回");
}

// The dialogs themselves are modal; here they are stand-ins that record what they were asked.
TEST(SaveTextFileAs, AsksTheShellDialogThenTheClassicOne) {
    using K = SaveDialogAnswer::Kind;
    struct Case {
        K shell, classic;
        std::string result, error;  // error: the message's start
        int classicCalls;
    };
    const Case cases[] = {
        {K::Chosen, K::Failed, "C:\\a\\b.txt", "", 0},
        {K::Cancelled, K::Chosen, "", "", 0},  // a cancel is an answer: no second dialog
        {K::Failed, K::Chosen, "C:\\a\\b.txt", "", 1},
        {K::Failed, K::Cancelled, "", "", 1},
        {K::Failed, K::Failed, "", "另存为对话框不可用: ", 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> asked;
        int classicCalls = 0;
        // Fills in only the field that belongs to the kind: a path when chosen, an error when
        // failed, neither when cancelled.
        auto answer = [](K k) {
            SaveDialogAnswer a;
            a.kind = k;
            if (k == K::Chosen) a.path = "C:\\a\\b.txt";
            if (k == K::Failed) a.error = Error("no dialog");
            return a;
        };
        const SaveDialogs fake{[&](const std::string& s) { asked.push_back(s); return answer(c.shell); },
                               [&](const std::string& s) { asked.push_back(s); ++classicCalls; return answer(c.classic); }};
        auto got = SaveTextFileAsVia(fake, "it's 中文.txt");
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error().message();
            // A cancelled dialog is a success with an empty path, not an error, so callers must
            // check for the empty string before saving.
            EXPECT_EQ(*got, c.result);
        } else {
            ASSERT_FALSE(got);
            // The expected message is the prefix from the table followed by the dialog's own
            // error, here "另存为对话框不可用: no dialog".
            EXPECT_EQ(got.error().message(), c.error + "no dialog");
        }
        EXPECT_EQ(classicCalls, c.classicCalls);
        for (const auto& s : asked) EXPECT_EQ(s, "it's 中文.txt");  // reaches the dialog unchanged
    }
    std::string asked;
    // There is no classic dialog here at all, so the cancel has to end the call before a second
    // one is tried.
    const SaveDialogs cancelling{[&](const std::string& s) {
                                     asked = s;
                                     return SaveDialogAnswer{SaveDialogAnswer::Cancelled, {}, {}};
                                 },
                                 nullptr};
    // A suggested name of blanks is replaced by a default before the dialog sees it, whereas a
    // usable name is passed on untouched.
    EXPECT_EQ(*SaveTextFileAsVia(cancelling, "  "), "");
    EXPECT_EQ(asked, "未命名.txt");
}

// The real shell dialog object, set up but not shown: created through the guarded call, holding
// the suggested name as given.
TEST(SaveTextFileAs, TheShellDialogObjectTakesTheName) {
    // The apostrophe and the Chinese characters would reveal any quoting or lossy conversion on
    // the way into the dialog and back.
    auto name = prepareShellSaveDialog("it's 中文.txt");
    ASSERT_TRUE(name) << name.error().message();
    EXPECT_EQ(*name, "it's 中文.txt");
}
