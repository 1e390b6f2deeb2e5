// The ZIP module against archives of three makers: crafted ones that lie about their members
// (tests/plugins/zip_builder.h), ZIP64 ones from the host's zip(1), and its own writer's, read
// back by the host's Python (its zipfile reader takes names by their UTF-8 flag, as the system's
// readers do; the host's unzip reads names of archives made on Windows as DOS code page text).
#include <gtest/gtest.h>

#include <map>

#include "base/files.h"
#include "base/paths.h"
#include "base/zip_file.h"
#include "fs/paths.h"
#include "tests/plugins/zip_builder.h"
#include "tests/support/host_script.h"
#include "tests/support/test_support.h"
#include "webshell/page_surface.h"

using namespace tarvok;
using namespace tarvok::test;

namespace {

// The open handle is moved into the reader, so nothing is left to close here. Other programs may
// read the file meanwhile but not write to it. A caller that gives no limit gets the largest
// 64-bit number.
Result<ZipReader> openZip(const std::string& path, uint64_t maxMembers = UINT64_MAX) {
    UniqueFile f(CreateFileW(longPathW(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!f) return fail(lastError(path));
    return ZipReader::open(std::move(f), path, maxMembers);
}

// Every member's bytes by name, streamed; a member never hands on more than it declares.
Result<std::map<std::string, std::string>> readMembers(const ZipReader& zip) {
    std::map<std::string, std::string> out;
    // One set of buffers serves the members in turn.
    ZipBuffers buffers;
    for (const ZipMember& m : zip.members()) {
        std::string data;
        auto ok = zip.read(
            m,
            [&](std::string_view piece) {
                // The size is checked after each piece, not just at the end, so an overrun shows
                // up even when the read fails later.
                data.append(piece);
                EXPECT_LE(data.size(), m.size) << m.name << ": bytes past the declared size reached the reader";
                return Status{};
            },
            buffers);
        if (!ok) return fail(ok.error());
        // Members are keyed by name, so of two with the same name only the later one would remain.
        out[m.name] = std::move(data);
    }
    return out;
}

// Makes repeatable text that deflates well. Stepping by 7 through 26 letters gives "ahov" and so
// on, and the i / 1000 term shifts the pattern by one letter every thousand bytes: index 1000
// gives 'h' where the plain pattern would give 'g'.
std::string patterned(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char('a' + (i * 7 + i / 1000) % 26);
    return s;
}

// Overwrites four bytes in the little-endian order ZIP uses: 0x12345678 is stored as 78 56 34 12.
// The four bytes from `at` on must already exist, since the string does not grow.
void set32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}
// Finds the first central directory header by its signature. This is a plain byte search, so it
// relies on member data not holding the same four bytes earlier.
size_t centralAt(const std::string& b) { return b.find(std::string("PK\x01\x02", 4)); }
bool hasZip64End(const std::string& b) { return b.find(std::string("PK\x06\x06", 4)) != std::string::npos; }

// A new archive written by the module; `fill` adds its members.
std::string writeArchive(const std::string& path, ZipWriter::Zip64 zip64, const std::function<void(ZipWriter&)>& fill) {
    // Opened without sharing, so the archive cannot be opened by others until `out` closes it on
    // return. Callers therefore read it back only after this function ends.
    UniqueFile out(CreateFileW(longPathW(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(out);
    ZipWriter zip(out.get(), path, zip64);
    fill(zip);
    // The directory of a ZIP follows its members, so finish comes after `fill` has added the last
    // one.
    auto done = zip.finish();
    EXPECT_TRUE(done) << done.error().message();
    return path;
}

}  // namespace

TEST(ZipRead, MembersAndWhatIsWrongWithThem) {
    ScratchDir dir("zipread");
    const std::string text = patterned(300000);
    ZipItem badCrc{"c.txt", "some text"};
    badCrc.crc = 12345;
    // Declares 1000 bytes for 300000. Besides the error, readMembers checks that no byte past the
    // first 1000 is handed on.
    ZipItem moreInside{"more.txt", text};
    moreInside.declaredSize = 1000;
    ZipItem lessInside{"less.txt", "12345"};
    lessInside.declaredSize = 6;
    // A stored member is not compressed, so its packed and unpacked sizes must agree; here they
    // are 3 and 2.
    ZipItem storedLie{"s.bin", "abc", false};
    storedLie.declaredSize = 2;
    const std::vector<ZipItem> good = {
        {"a/", "", false}, {"a/stored.bin", "stored bytes", false}, {"a/text.txt", text}, {"empty.txt", ""}};
    struct Case {
        const char* label;
        std::vector<ZipItem> items;
        std::function<void(std::string&)> damage;
        const ErrorTag* tag;
        std::string error;  // empty: every member reads back as written
    };
    // The damage functions aim at fixed fields. In a central header, offset 20 holds the packed
    // size; set to the whole file length, it makes the data run past the end. The end record is 22
    // bytes without a comment and holds the directory's offset at byte 16, hence the position 6
    // bytes before the end. Halving the file removes that record, and ten bytes of words are too
    // short to hold one.
    const Case cases[] = {
        {"stored and deflated members", good, nullptr, nullptr, ""},
        {"a bad CRC", {badCrc}, nullptr, &errZipCrcTag, "CRC 校验失败"},
        {"more inside than declared", {moreInside}, nullptr, &errZipSizeTag, "解压后超出声明的大小"},
        {"less inside than declared", {lessInside}, nullptr, &errZipSizeTag, "解压后大小与声明不符"},
        {"a stored member with two sizes", {storedLie}, nullptr, nullptr, "存储条目的大小不一致"},
        {"cut off in the middle", good, [](std::string& b) { b.resize(b.size() / 2); }, &errZipNotArchiveTag,
         "找不到 zip 目录"},
        {"no archive at all", {}, [](std::string& b) { b = "only words"; }, &errZipNotArchiveTag, "文件太短，不是 zip"},
        {"a member running past the end", {{"a.txt", text}},
         [](std::string& b) { set32(b, centralAt(b) + 20, uint32_t(b.size())); }, nullptr, "数据截断"},
        {"a directory past the end", good, [](std::string& b) { set32(b, b.size() - 6, uint32_t(b.size())); },
         &errZipDirectoryTag, "zip 目录越出文件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string bytes = buildZip(c.items);
        if (c.damage) c.damage(bytes);
        const std::string path = dir.file("case.zip");
        ASSERT_TRUE(writeFileAtomic(path, bytes));
        auto zip = openZip(path);
        // An error from opening is carried into `members`, so damage found at open time and damage
        // found while reading go through the same checks below.
        auto members = zip ? readMembers(*zip) : fail(zip.error());
        if (c.error.empty()) {
            ASSERT_TRUE(members) << members.error().message();
            std::map<std::string, std::string> want;
            for (const auto& item : c.items) want[item.name] = item.data;
            EXPECT_EQ(*members, want);
            // Only the undamaged set gets here, and its first item is the folder "a/".
            EXPECT_TRUE(zip->members()[0].isFolder());
            continue;
        }
        ASSERT_FALSE(members);
        EXPECT_EQ(members.error().message(), c.error);
        // Cases without a tag are told apart by their message alone.
        if (c.tag) {
            EXPECT_TRUE(members.error().is(*c.tag));
        }
    }
    // A reader that allows fewer members refuses before it reads the directory.
    ASSERT_TRUE(writeFileAtomic(dir.file("four.zip"), buildZip(good)));
    // The limit is inclusive: four members pass with a limit of 4 and are refused with 3.
    EXPECT_TRUE(openZip(dir.file("four.zip"), 4));
    auto many = openZip(dir.file("four.zip"), 3);
    ASSERT_FALSE(many);
    EXPECT_TRUE(many.error().is(errZipTooManyTag));
}

// The host's zip with "-fz" gives every member ZIP64 sizes and the archive a ZIP64 end record;
// a member from a pipe has its sizes after its data.
TEST(ZipRead, Zip64ArchivesOfTheHostsZip) {
    ScratchDir dir("zip64read");
    const std::string text = patterned(200000);
    ASSERT_TRUE(writeFileAtomic(dir.file("a.txt"), text));
    ASSERT_TRUE(writeFileAtomic(dir.file("b.bin"), "stored as it is"));
    // The first call creates the archive and the next two add to it. With -0 the second member is
    // stored instead of deflated, and "-" takes the third from standard input, which also becomes
    // its name. The && chain stops at the first failure, so the exit code checked below covers the
    // three steps.
    const std::string made = hostOutput(
        "cd \"$1\" && zip -q -fz t.zip a.txt && zip -q -fz -0 t.zip b.bin && printf 'from a pipe' | zip -q -fz t.zip -",
        {webshell::browser::unixPath(dir.path())}, dir.path());
    ASSERT_TRUE(made.ends_with("exit 0\n")) << made;
    ASSERT_TRUE(hasZip64End(readText(dir.file("t.zip"))));

    auto zip = openZip(dir.file("t.zip"));
    ASSERT_TRUE(zip) << zip.error().message();
    auto members = readMembers(*zip);
    ASSERT_TRUE(members) << members.error().message();
    EXPECT_EQ(*members, (std::map<std::string, std::string>{{"a.txt", text}, {"b.bin", "stored as it is"}, {"-", "from a pipe"}}));
    EXPECT_EQ(zip->members()[0].size, text.size());
    // Shows that the member really was deflated: 200000 bytes must pack into fewer than 50000.
    // Method 0 on the next member means stored.
    EXPECT_LT(zip->members()[0].packed, text.size() / 4);
    EXPECT_EQ(zip->members()[1].method, 0);
}

// What the writer makes, in both of its forms, reads back the same through this reader and
// through the host's Python.
TEST(ZipWrite, ArchivesReadBackHereAndByTheHostsPython) {
    const std::string text = patterned(300000);
    // The map is walked in name order, so "d/" is added before the files inside it.
    const std::map<std::string, std::string> want = {
        {"d/", ""}, {"d/text.txt", text}, {"d/空 name.txt", ""}, {"top.bin", std::string(70000, '\x01') + "end"}};
    for (auto zip64 : {ZipWriter::Zip64::WhenNeeded, ZipWriter::Zip64::Always}) {
        SCOPED_TRACE(zip64 == ZipWriter::Zip64::Always ? "always ZIP64" : "ZIP64 when needed");
        // A fresh folder for each form keeps files unpacked in the first pass from satisfying the
        // checks of the second.
        ScratchDir dir("zipwrite");
        FILETIME modified;
        GetSystemTimeAsFileTime(&modified);
        const std::string path = writeArchive(dir.file("w.zip"), zip64, [&](ZipWriter& zip) {
            for (const auto& [name, data] : want) {
                auto ok = name.ends_with("/") ? zip.addFolder(name, modified) : zip.addData(name, data, modified);
                // A failed assertion leaves only this lambda; writeArchive still finishes the file
                // and the test goes on.
                ASSERT_TRUE(ok) << ok.error().message();
            }
        });
        // These few small members fit the old fields, so a ZIP64 end record may appear only when
        // it is forced.
        EXPECT_EQ(hasZip64End(readText(path)), zip64 == ZipWriter::Zip64::Always);

        auto zip = openZip(path);
        ASSERT_TRUE(zip) << zip.error().message();
        auto members = readMembers(*zip);
        ASSERT_TRUE(members) << members.error().message();
        EXPECT_EQ(*members, want);

        // Python's reader checks every CRC, then unpacks every member.
        const std::string checked = hostOutput(
            "/usr/bin/python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(z.testzip()); "
            "z.extractall(sys.argv[2])' \"$1\" \"$2\"",
            {webshell::browser::unixPath(path), webshell::browser::unixPath(dir.file("out"))}, dir.path());
        // testzip gives the name of the first bad member, or None when there is none.
        ASSERT_EQ(checked, "None\nexit 0\n");
        for (const auto& [name, data] : want) {
            std::string local = name;
            // Archive names use forward slashes, while the paths checked here are built with
            // backslashes.
            std::replace(local.begin(), local.end(), '/', '\\');
            if (name.ends_with("/")) EXPECT_TRUE(isDirectory(dir.file("out\\" + local))) << name;
            else EXPECT_EQ(readText(dir.file("out\\" + local)), data) << name;
        }
    }
}

// More members than the end record's 16 bits can count take a ZIP64 end record.
TEST(ZipWrite, MoreMembersThanTheOldEndRecordCounts) {
    ScratchDir dir("zipmany");
    // Sixteen bits count up to 65535; 70000 would wrap round to 4464.
    constexpr size_t kMembers = 70000;
    const std::string path = writeArchive(dir.file("many.zip"), ZipWriter::Zip64::WhenNeeded, [&](ZipWriter& zip) {
        for (size_t i = 0; i < kMembers; ++i) {
            // Only the last member has content, so reading it back shows that an entry far beyond
            // the old limit still leads to its own data.
            auto ok = zip.addData("m" + std::to_string(i), i == kMembers - 1 ? "last" : "", FILETIME{});
            ASSERT_TRUE(ok) << ok.error().message();
        }
    });
    ASSERT_TRUE(hasZip64End(readText(path)));
    auto zip = openZip(path);
    ASSERT_TRUE(zip) << zip.error().message();
    ASSERT_EQ(zip->members().size(), kMembers);
    ZipBuffers buffers;
    // A failed read turns into "<failed>", which cannot match the expected text.
    EXPECT_EQ(zip->read(zip->members().back(), buffers).value_or("<failed>"), "last");

    const std::string listed = hostOutput(
        "/usr/bin/python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(len(z.infolist()), z.testzip())' "
        "\"$1\"",
        {webshell::browser::unixPath(path)}, dir.path(), std::chrono::seconds(120));
    EXPECT_EQ(listed, "70000 None\nexit 0\n");
}
