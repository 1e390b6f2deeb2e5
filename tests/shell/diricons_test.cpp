// Per-folder icons on real folders: the document beside the folders, what reaches the page from
// a document someone else wrote, and saves after earlier failures.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <wincrypt.h>
#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/listing_windows.h"
#include "shell/diricons.h"
#include "tests/remote/host_links.h"
#include "tests/support/test_support.h"

using namespace tarvok;

namespace {

const std::string kSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 8 8"><rect width="8" height="8" fill="#3b82f6"/></svg>)";

// The platform's own encoder as the reference.
std::string base64Encode(const std::string& bytes) {
    if (bytes.empty()) return {};
    DWORD n = 0;
    const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
    CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &n);
    std::string out(n, '\0');
    CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, out.data(), &n);
    out.resize(n);
    return out;
}

std::string svgUri(const std::string& svg) { return "data:image/svg+xml;base64," + base64Encode(svg); }

DWORD attributesOf(const std::string& path) { return GetFileAttributesW(toWide(path).c_str()); }

void writeRaw(const std::string& path, const std::string& bytes) {
    const std::wstring w = toWide(path);
    SetFileAttributesW(w.c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(writeFileAtomic(path, bytes)) << path;
}

std::string errorOf(const Status& s) { return s ? std::string("<ok>") : s.error().message(); }

}  // namespace

TEST(DirIcons, RoundTripThroughTheParentsDocument) {
    DirIcons dirIcons;
    test::ScratchDir dir("diricons");
    const std::string photos = dir.file("Photos");
    ASSERT_TRUE(createDirs(photos));
    const std::string doc = dir.file("tarvok_icons.json");

    ASSERT_TRUE(dirIcons.set(photos, "  " + kSvg + "\n"));
    ASSERT_TRUE(test::exists(doc));
    const DWORD a = attributesOf(doc);
    EXPECT_TRUE(a & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(a & FILE_ATTRIBUTE_SYSTEM);
    EXPECT_FALSE(test::exists(doc + ".tmp"));
    const auto written = nlohmann::json::parse(test::readText(doc));
    EXPECT_EQ(written["v"], 1);
    EXPECT_EQ(written["dirs"]["Photos"]["icon"], kSvg);  // stored trimmed, as source
    EXPECT_NE(test::readText(doc).find("\n  \"dirs\""), std::string::npos);  // indented by two

    EXPECT_EQ(dirIcons.icons(dir.path()), (DirIconMap{{"Photos", svgUri(kSvg)}}));
    // The listing of the parent never shows the document.
    auto listed = readLocalDir(dir.path());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name, "Photos");

    // The target as the dialog reads it, with the path in another letter case.
    const DirIconTarget t = GetDirIconTarget(dir.file("photos"));
    EXPECT_EQ(t.parent, dir.path());
    EXPECT_EQ(t.name, "Photos");
    EXPECT_EQ(t.raw, kSvg);
    EXPECT_EQ(t.icon, svgUri(kSvg));
    EXPECT_TRUE(t.writable);
    EXPECT_EQ(t.error, "");

    // A second folder joins the same document; changing one keeps the record's spelling.
    ASSERT_TRUE(createDirs(dir.file("Music")));
    ASSERT_TRUE(dirIcons.set(dir.file("Music"), "data:image/png;base64,AAAA"));
    ASSERT_TRUE(dirIcons.set(dir.file("PHOTOS"), "data:image/gif;base64,R0lG"));
    EXPECT_EQ(dirIcons.icons(dir.path()),
              (DirIconMap{{"Music", "data:image/png;base64,AAAA"}, {"Photos", "data:image/gif;base64,R0lG"}}));

    // Resetting removes the record; resetting the last one deletes the document.
    ASSERT_TRUE(dirIcons.set(photos, ""));
    EXPECT_EQ(dirIcons.icons(dir.path()), (DirIconMap{{"Music", "data:image/png;base64,AAAA"}}));
    ASSERT_TRUE(dirIcons.set(dir.file("Music"), "   "));
    EXPECT_FALSE(test::exists(doc));
    EXPECT_TRUE(dirIcons.icons(dir.path()).empty());
    EXPECT_EQ(GetDirIconTarget(photos).raw, "");
}

TEST(DirIcons, FileValueIsANameInTheParentFolder) {
    DirIcons dirIcons;
    test::ScratchDir dir("diricons-file");
    test::ScratchDir elsewhere("diricons-else");
    ASSERT_TRUE(createDirs(dir.file("Work")));
    const std::string png = "\x89PNG\r\n\x1a\n-picture-bytes";
    writeRaw(elsewhere.file("logo.PNG"), png);

    // A full path is stored as its file name alone, and resolves only beside the folder.
    ASSERT_TRUE(dirIcons.set(dir.file("Work"), elsewhere.file("logo.PNG")));
    EXPECT_EQ(nlohmann::json::parse(test::readText(dir.file("tarvok_icons.json")))["dirs"]["Work"]["icon"], "logo.PNG");
    EXPECT_TRUE(dirIcons.icons(dir.path()).empty());
    writeRaw(dir.file("logo.PNG"), png);
    dirIcons.clear();  // the cache follows the document only, which did not change
    EXPECT_EQ(dirIcons.icons(dir.path()), (DirIconMap{{"Work", "data:image/png;base64," + base64Encode(png)}}));
}

TEST(DirIcons, RefusedTargetsAndValues) {
    DirIcons dirIcons;
    test::ScratchDir dir("diricons-refuse");
    ASSERT_TRUE(createDirs(dir.file("A")));
    writeRaw(dir.file("note.txt"), "x");

    struct Case {
        std::string path, value, message;
    };
    const Case cases[] = {
        {"C:\\", kSvg, "无法为磁盘根目录单独指定图标"},
        {"c:", kSvg, "无法为磁盘根目录单独指定图标"},
        {dir.file("note.txt"), kSvg, "只能为文件夹设置图标"},
        {dir.file("A"), "..", "图标值无效：需要 data URI、SVG 源码或同目录文件名"},
        {dir.file("A"), "C:\\pics\\", "图标值无效：需要 data URI、SVG 源码或同目录文件名"},
        {dir.file("A"), "pic.png:hidden", "图标值无效：需要 data URI、SVG 源码或同目录文件名"},
        {dir.file("A"), "data:text/html,<script>alert(1)</script>", "图标值无效：需要 data URI、SVG 源码或同目录文件名"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf(dirIcons.set(c.path, c.value)), c.message) << c.path << " " << c.value;
    }
    EXPECT_FALSE(test::exists(dir.file("tarvok_icons.json")));
    EXPECT_NE(errorOf(dirIcons.set(dir.file("missing"), kSvg)), "<ok>");

    EXPECT_EQ(GetDirIconTarget("C:\\").error, "无法为磁盘根目录单独指定图标");
    EXPECT_EQ(GetDirIconTarget("relative\\path").writable, false);
    EXPECT_NE(GetDirIconTarget("relative\\path").error, "");

    const auto writable = CheckDirIconWritable(dir.path());
    EXPECT_TRUE(writable.writable);
    EXPECT_EQ(writable.reason, "");
    EXPECT_EQ(CheckDirIconWritable(dir.file("missing")).reason, "当前不是可写目录");
    EXPECT_EQ(CheckDirIconWritable(dir.file("note.txt")).reason, "当前不是可写目录");
    EXPECT_FALSE(CheckDirIconWritable(dir.file("note.txt")).writable);
    // The probe leaves nothing behind.
    auto listed = readLocalDir(dir.path());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 2u);
}

namespace {

const FILETIME kNewYear2020 = [] {
    SYSTEMTIME st{2020, 1, 3, 1, 0, 0, 0, 0};
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}();

void setLastWrite(const std::string& dir, FILETIME when) {
    HANDLE h = CreateFileW(toWide(dir).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << dir;
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &when));
    CloseHandle(h);
}

uint64_t lastWriteOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data)) return 0;
    return (uint64_t(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

}  // namespace

// Listing a folder asks whether its icons could be saved there: the answer comes from the folder's
// rights, not from a file made and removed in it, which would move the folder's date to now.
TEST(DirIcons, WritabilityIsLearntWithoutWritingIntoTheFolder) {
    test::ScratchDir dir("diricons-look");
    const std::string photos = dir.file("Photos");
    ASSERT_TRUE(createDirs(photos));
    setLastWrite(dir.path(), kNewYear2020);
    const uint64_t before = lastWriteOf(dir.path());
    ASSERT_EQ(before, (uint64_t(kNewYear2020.dwHighDateTime) << 32) | kNewYear2020.dwLowDateTime);

    EXPECT_TRUE(CheckDirIconWritable(dir.path()).writable);
    const DirIconTarget t = GetDirIconTarget(photos);
    EXPECT_TRUE(t.writable) << t.error;
    EXPECT_EQ(lastWriteOf(dir.path()), before);
    EXPECT_EQ(test::namesIn(dir.path()), std::vector<std::string>{"Photos"});

    // A folder whose rights refuse new files is still reported so, with the messages the page shows.
    test::ReadOnlyPermissions refusing(dir.path());
    ASSERT_TRUE(refusing.denied());
    const DirIconWritable w = CheckDirIconWritable(dir.path());
    EXPECT_FALSE(w.writable);
    EXPECT_EQ(w.reason, "此位置不可写，无法保存目录图标（可能需要管理员权限）");
    const DirIconTarget refused = GetDirIconTarget(photos);
    EXPECT_FALSE(refused.writable);
    EXPECT_EQ(refused.error, "此位置不可写，无法保存目录图标（可能需要管理员权限）");
    EXPECT_EQ(lastWriteOf(dir.path()), before);
}

// Documents and pictures as another program, a share or a downloaded folder may hold them.
TEST(DirIcons, HostileDocumentsGiveOnlyPictures) {
    DirIcons dirIcons;
    const std::string okPng = "\x89PNG-ok";
    struct Case {
        const char* what;
        std::string doc;
        DirIconMap want;
    };
    const std::string okUri = "data:image/png;base64," + base64Encode(okPng);
    const Case cases[] = {
        {"not JSON", "{\"v\":1,\"dirs\":{\"A\":", {}},
        {"dirs is a list", R"({"v":1,"dirs":["A"]})", {}},
        {"v is text", R"({"v":"1","dirs":{"A":{"icon":"ok.png"}}})", {}},
        {"byte-order mark, v 0", "\xEF\xBB\xBF{\"v\":0,\"dirs\":{\"A\":{\"icon\":\"ok.png\"}}}", {{"A", okUri}}},
        {"no dirs", R"({"v":1})", {}},
        {"odd records",
         R"({"dirs":{"A":"ok.png","B":{"icon":5},"C":{"icon":null},"D":{"icon":"  ok.png  "}}})",
         {{"D", okUri}}},
        {"data that is not a picture",
         R"({"dirs":{"A":{"icon":"data:text/html,<script>alert(1)</script>"},"B":{"icon":"DATA:image/png;base64,AA"}}})",
         {{"B", "DATA:image/png;base64,AA"}}},
        {"names that leave the folder",
         R"({"dirs":{"A":{"icon":"..\\ok.png"},"B":{"icon":"../ok.png"},"C":{"icon":"sub\\ok.png"},)"
         R"("D":{"icon":"C:ok.png"},"E":{"icon":"ok.png:stream"},"F":{"icon":".."},"G":{"icon":"ok.png"}}})",
         {{"G", okUri}}},
        {"not pictures, too big, empty, a folder",
         R"({"dirs":{"A":{"icon":"notes.txt"},"B":{"icon":"big.png"},"C":{"icon":"empty.png"},)"
         R"("D":{"icon":"folder.png"},"E":{"icon":"noext"}}})",
         {}},
    };
    for (const auto& c : cases) {
        test::ScratchDir outer("diricons-hostile");
        const std::string dir = outer.file("inner");
        ASSERT_TRUE(createDirs(dir + "\\sub"));
        writeRaw(outer.file("ok.png"), okPng);  // beside the parent, not in it
        writeRaw(dir + "\\sub\\ok.png", okPng);
        writeRaw(dir + "\\ok.png", okPng);
        writeRaw(dir + "\\notes.txt", "text");
        writeRaw(dir + "\\big.png", std::string(kDirIconPictureLimit + 1, 'x'));
        writeRaw(dir + "\\empty.png", "");
        ASSERT_TRUE(createDirs(dir + "\\folder.png"));
        writeRaw(dir + "\\noext", okPng);
        writeRaw(dir + "\\tarvok_icons.json", c.doc);
        EXPECT_EQ(dirIcons.icons(dir), c.want) << c.what;
    }

    // A picture at the limit still comes through; a document over the limit gives nothing.
    test::ScratchDir dir("diricons-limits");
    writeRaw(dir.file("edge.png"), std::string(kDirIconPictureLimit, 'p'));
    std::string huge = R"({"dirs":{"A":{"icon":"edge.png"}},"pad":")" + std::string(kDirIconsDocLimit, ' ') + "\"}";
    writeRaw(dir.file("tarvok_icons.json"), huge);
    EXPECT_TRUE(dirIcons.icons(dir.path()).empty());
    writeRaw(dir.file("tarvok_icons.json"), R"({"dirs":{"A":{"icon":"edge.png"}}})");
    const auto icons = dirIcons.icons(dir.path());
    ASSERT_EQ(icons.count("A"), 1u);
    EXPECT_EQ(icons.at("A").size(), std::string("data:image/png;base64,").size() + (kDirIconPictureLimit + 2) / 3 * 4);
}

// Links are not followed: a document or a picture that is a link to a file elsewhere gives nothing,
// and a save does not put a file in the link's place.
TEST(DirIcons, LinkedDocumentsAndPicturesAreNotRead) {
    DirIcons dirIcons;
    const std::string png = "\x89PNG-outside";
    test::ScratchDir outside("diricons-out");
    writeRaw(outside.file("pic.png"), png);
    writeRaw(outside.file("doc.json"), R"({"dirs":{"A":{"icon":"plain.png"}}})");

    test::ScratchDir dir("diricons-links");
    writeRaw(dir.file("plain.png"), png);
    ASSERT_TRUE(test::makeSymbolicLink(outside.file("pic.png"), dir.file("linked.png"), false));
    writeRaw(dir.file("tarvok_icons.json"), R"({"dirs":{"A":{"icon":"plain.png"},"B":{"icon":"linked.png"}}})");
    const auto icons = dirIcons.icons(dir.path());
    EXPECT_EQ(icons.count("A"), 1u);
    EXPECT_EQ(icons.count("B"), 0u);

    test::ScratchDir linkedDoc("diricons-linkdoc");
    writeRaw(linkedDoc.file("plain.png"), png);
    ASSERT_TRUE(test::makeSymbolicLink(outside.file("doc.json"), linkedDoc.file("tarvok_icons.json"), false));
    EXPECT_TRUE(dirIcons.icons(linkedDoc.path()).empty());
    ASSERT_TRUE(createDirs(linkedDoc.file("C")));
    EXPECT_FALSE(dirIcons.set(linkedDoc.file("C"), svgUri(kSvg)));
    EXPECT_EQ(test::readText(outside.file("doc.json")), R"({"dirs":{"A":{"icon":"plain.png"}}})");
}

TEST(DirIcons, SavesOverBrokenLeftoversAndKeepsUnreadableDocuments) {
    DirIcons dirIcons;
    test::ScratchDir dir("diricons-save");
    ASSERT_TRUE(createDirs(dir.file("A")));
    const std::string doc = dir.file("tarvok_icons.json");

    // A document that does not parse is replaced on the next save.
    writeRaw(doc, "{ not json");
    ASSERT_TRUE(dirIcons.set(dir.file("A"), kSvg));
    EXPECT_EQ(dirIcons.icons(dir.path()), (DirIconMap{{"A", svgUri(kSvg)}}));

    // A temporary copy left hidden, system and read-only by a failed save does not block the next.
    writeRaw(doc + ".tmp", "stale");
    ASSERT_TRUE(SetFileAttributesW(toWide(doc + ".tmp").c_str(),
                                   FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(errorOf(dirIcons.set(dir.file("A"), "data:image/png;base64,QUJD")), "<ok>");
    EXPECT_FALSE(test::exists(doc + ".tmp"));
    EXPECT_EQ(dirIcons.icons(dir.path()), (DirIconMap{{"A", "data:image/png;base64,QUJD"}}));

    // A document that cannot be read for another reason is left alone and the save fails.
    {
        HANDLE held = CreateFileW(toWide(doc).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_NE(errorOf(dirIcons.set(dir.file("A"), kSvg)), "<ok>");
        CloseHandle(held);
    }
    EXPECT_EQ(dirIcons.icons(dir.path()), (DirIconMap{{"A", "data:image/png;base64,QUJD"}}));

    // A document that would grow past 2 MiB is refused with its size; the old one stays.
    const std::string big = "data:image/png;base64," + std::string(kDirIconsDocLimit + kDirIconsDocLimit / 10, 'A');
    EXPECT_EQ(errorOf(dirIcons.set(dir.file("A"), big)),
              "目录图标记录已超过 2 MB（当前 2.2 MB）：请把图标文件放到该目录下，改用相对文件名引用");
    EXPECT_EQ(dirIcons.icons(dir.path()), (DirIconMap{{"A", "data:image/png;base64,QUJD"}}));
    EXPECT_FALSE(test::exists(doc + ".tmp"));
}

TEST(DirIcons, CacheFollowsTheDocumentAndHoldsSixtyFourFolders) {
    DirIcons dirIcons;
    dirIcons.clear();
    test::ScratchDir dir("diricons-cache");
    writeRaw(dir.file("a.png"), "first");
    writeRaw(dir.file("tarvok_icons.json"), R"({"dirs":{"A":{"icon":"a.png"}}})");
    const DirIconMap first{{"A", "data:image/png;base64," + base64Encode("first")}};
    EXPECT_EQ(dirIcons.icons(dir.path()), first);

    // The picture changes but the document does not: the cached answer stands.
    writeRaw(dir.file("a.png"), "second");
    EXPECT_EQ(dirIcons.icons(dir.path()), first);
    // Any change of the document's size or time reads it again.
    writeRaw(dir.file("tarvok_icons.json"), R"({"dirs":{"A":{"icon":"a.png"}} })");
    EXPECT_EQ(dirIcons.icons(dir.path()), (DirIconMap{{"A", "data:image/png;base64," + base64Encode("second")}}));
    // A save through SetDirIcon drops the entry.
    ASSERT_TRUE(createDirs(dir.file("A")));
    ASSERT_TRUE(dirIcons.set(dir.file("A"), kSvg));
    EXPECT_EQ(dirIcons.icons(dir.path()), (DirIconMap{{"A", svgUri(kSvg)}}));

    // 64 folders fill the cache; the 65th empties it first.
    dirIcons.clear();
    test::ScratchDir many("diricons-many");
    for (int i = 0; i < 65; ++i) {
        const std::string folder = many.file("p" + std::to_string(i));
        ASSERT_TRUE(createDirs(folder));
        writeRaw(folder + "\\tarvok_icons.json", R"({"dirs":{"A":{"icon":"<svg/>"}}})");
        ASSERT_EQ(dirIcons.icons(folder).size(), 1u);
    }
    EXPECT_EQ(dirIcons.clear(), 1u);
}
