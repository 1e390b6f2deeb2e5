// Send-to from a fixture Send To folder (a shortcut to a folder, a shortcut to the argdump
// program, Documents, mail, zip, a kind the shell opens, a folder and a localising desktop.ini),
// and the user's own folders.
#include <gtest/gtest.h>

#include <shlobj.h>
#include <shobjidl.h>

#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/zip_file.h"
#include "fs/knownfolders_windows.h"
#include "shell/icon_front.h"
#include "shell/sendto_custom.h"
#include "shell/sendto_launch.h"
#include "shell/sendto_windows.h"
#include "shell/shortcut_windows.h"
#include "shell/zip_archive.h"
#include "tests/fixtures/argdump/argdump_capture.h"
#include "tests/fs/op_events.h"
#include "tests/shell/icon_test_support.h"
#include "tests/support/host_script.h"
#include "tests/support/fs_fakes.h"
#include "tests/support/test_support.h"
#include "webshell/page_surface.h"

using namespace tarvok;

namespace {

// Encodes the text as UTF-16LE with its byte order mark, low byte first: U+5907 becomes 07 59. A
// wchar_t is one 16-bit unit on Windows, so two bytes hold it whole and a surrogate pair passes
// through as two units.
std::string utf16Bytes(const std::wstring& w) {
    std::string out("\xFF\xFE", 2);
    for (wchar_t c : w) {
        out.push_back(char(c & 0xFF));
        out.push_back(char(c >> 8));
    }
    return out;
}

// Members are initialised in the order they are declared, so root has to stay first: the three
// paths after it are built from it.
struct SendToFixture {
    test::ScratchDir root{"sendto"};
    std::string folder = root.file("SendTo");
    std::string target = root.file("Backup Target");
    std::string item = root.file("a & b.txt");

    // The steps use EXPECT because a fatal ASSERT returns a void expression, which a constructor
    // may not do. A failed step is therefore reported, but the test body still runs.
    SendToFixture() {
        EXPECT_TRUE(createDirs(folder));
        EXPECT_TRUE(createDirs(target));
        // A subfolder is no send-to entry; neither listing may show it.
        EXPECT_TRUE(createDirs(joinPath(folder, "a folder")));
        EXPECT_TRUE(writeFileAtomic(item, "payload"));
        EXPECT_TRUE(createShortcutAt(joinPath(folder, "Backup.LNK"), target));
        EXPECT_TRUE(writeFileAtomic(joinPath(folder, "Docs.mydocs"), ""));
        EXPECT_TRUE(writeFileAtomic(joinPath(folder, "Mail.mapimail"), ""));
        EXPECT_TRUE(writeFileAtomic(joinPath(folder, "Zip.ZFSENDTOTARGET"), ""));
        EXPECT_TRUE(writeFileAtomic(joinPath(folder, "Other.tvsendx"), ""));
        // The file tests the name lookup: the same key in another section must not win, the
        // section and key match without regard to case, blanks around key and value are dropped,
        // and the Zip entry points to a module that does not exist.
        EXPECT_TRUE(writeFileAtomic(joinPath(folder, "desktop.ini"),
                                    utf16Bytes(L"[.ShellClassInfo]\r\nbackup.lnk=Wrong section\r\n"
                                               L"[localizedfilenames]\r\n Backup.lnk = 备份目录 \r\n"
                                               L"zip.zfsendtotarget=@Z:\\nowhere\\none.dll,-5\r\n")));
    }
};

}  // namespace

TEST(SendTo, ListingsOfTheFolder) {
    SendToFixture fx;
    auto labels = getSendToItems(fx.folder);
    ASSERT_TRUE(labels);
    // Extensions are gone and capitals sort before small letters, so "desktop" comes after "Zip".
    // This plain listing keeps desktop.ini; the one with icons below leaves it out.
    EXPECT_EQ(*labels, (std::vector<std::string>{"Backup", "Docs", "Mail", "Other", "Zip", "desktop"}));

    SendToMenu menu(IconFront::create());
    auto items = menu.itemsWithIcons(fx.folder);
    ASSERT_TRUE(items);
    std::vector<std::string> got;
    for (const auto& i : *items) got.push_back(i.label + "=" + i.display);
    // The lower-case section header still counts; an unresolvable "@" reference shows the label.
    EXPECT_EQ(got, (std::vector<std::string>{"Backup=备份目录", "Docs=Docs", "Mail=Mail", "Other=Other", "Zip=Zip"}));
    EXPECT_TRUE(test::decodeIconText((*items)[0].icon));

    test::ScratchDir empty("sendtoempty");
    // An empty folder is a success with no items, while a missing one is an error.
    EXPECT_EQ(menu.itemsWithIcons(empty.path()).value().size(), 0u);
    EXPECT_FALSE(menu.itemsWithIcons(empty.file("missing")));
    EXPECT_FALSE(getSendToItems(empty.file("missing")));
}

TEST(SendTo, EachKindDoesItsWork) {
    SendToFixture fx;
    test::EventLog events;
    // Declared after the log it emits to, so it is destroyed first and cannot outlive it.
    test::TestFileSystem fs({events.emitter()});

    // A shortcut to a folder (extension in capitals) copies the item there through a copy job.
    ASSERT_TRUE(sendToFile(*fs.jobs, " Backup ", fx.item, fx.folder));
    // The copy runs as a job and may still be under way when sendToFile returns, so the file is
    // read only after the done event.
    ASSERT_TRUE(events.waitAny("fileOpDone"));
    EXPECT_EQ(test::readText(joinPath(fx.target, "a & b.txt")), "payload");

    // Labels compare with their letter case.
    EXPECT_EQ(sendToFile(*fs.jobs, "backup", fx.item, fx.folder).error().message(), "未找到发送到条目: backup");

    EXPECT_EQ(sendToFile(*fs.jobs, "Mail", fx.item, fx.folder).error().message(), "邮件接收者需要系统邮件客户端，当前环境不支持");

    ASSERT_TRUE(sendToFile(*fs.jobs, "Zip", fx.item, fx.folder));
    // The archive is read without waiting for an event: the zip is complete when the call returns.
    // Its suffix follows the full name, giving "a & b.txt.zip".
    auto zip = readZip(fx.item + ".zip");
    ASSERT_TRUE(zip) << zip.error().message();
    ASSERT_EQ(zip->size(), 1u);
    EXPECT_EQ((*zip)[0].data, "payload");

    // A kind nothing is registered for: the shell's default verb fails and says so.
    auto other = sendToFile(*fs.jobs, "Other", fx.item, fx.folder);
    ASSERT_FALSE(other);
    // Finding the text at position 0 is a starts-with test; what follows the fixed prefix is left
    // open.
    EXPECT_EQ(other.error().message().rfind("该条目由系统插件提供，当前环境暂不支持: ", 0), 0u) << other.error().message();

    // Documents: the standard folder receives the copy.
    std::string docs;
    for (const auto& f : knownFolders())
        if (f.name == "文档") docs = f.path;
    ASSERT_FALSE(docs.empty());
    // This copy lands in the real Documents folder, so a unique name keeps it from meeting a file
    // already there.
    const std::string docItem = fx.root.file(test::uniqueName("doc") + ".txt");
    ASSERT_TRUE(writeFileAtomic(docItem, "doc"));
    // The log already holds the fileOpDone of the Backup copy. Taking the mark before the send
    // makes the wait below accept only a later event.
    const size_t mark = events.mark();
    ASSERT_TRUE(sendToFile(*fs.jobs, "Docs", docItem, fx.folder));
    ASSERT_FALSE(events.waitFor("fileOpDone", mark).is_null());
    const std::string copied = joinPath(docs, baseName(docItem));
    EXPECT_EQ(test::readText(copied), "doc");
    // The scratch folder's cleanup does not reach Documents, so the copy is deleted here.
    DeleteFileW(toWide(copied).c_str());

    EXPECT_FALSE(sendToFile(*fs.jobs, "Backup", fx.item, fx.root.file("no folder")));
}

// A file over 4 GiB (sparse: only its last bytes are written) goes into the archive with ZIP64
// sizes, and the host's Python reads it back whole, up to its last bytes and its CRC.
TEST(SendTo, AFileOver4GiBIsZippedWithZip64Sizes) {
    SendToFixture fx;
    test::TestFileSystem fs;
    const std::string big = fx.root.file("big.bin");
    // 4294971392 bytes, just above the 4294967295 that a 32-bit zip size field can hold.
    constexpr uint64_t kSize = (4ull << 30) + 4096;
    // Exactly 20 bytes long; the Python script seeks to file_size - 20, so the two must change
    // together.
    const std::string tail = "the last bytes of it";
    {
        // Opened with no sharing, so the handle must close at the end of this block before the
        // file can be opened for zipping.
        UniqueFile f(CreateFileW(toWide(big).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(f);
        LARGE_INTEGER at{};
        // Writing 20 bytes from offset 4294971372 ends the file exactly at kSize.
        at.QuadPart = LONGLONG(kSize - tail.size());
        DWORD wrote = 0;
        ASSERT_TRUE(SetFilePointerEx(f.get(), at, nullptr, FILE_BEGIN));
        ASSERT_TRUE(WriteFile(f.get(), tail.data(), DWORD(tail.size()), &wrote, nullptr) && wrote == tail.size());
    }
    auto sent = sendToFile(*fs.jobs, "Zip", big, fx.folder);
    ASSERT_TRUE(sent) << sent.error().message();
    const std::string zip = big + ".zip";
    {
        auto reader = ZipReader::open(UniqueFile(CreateFileW(toWide(zip).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                             OPEN_EXISTING, 0, nullptr)),
                                      zip);
        ASSERT_TRUE(reader) << reader.error().message();
        ASSERT_EQ(reader->members().size(), 1u);
        EXPECT_EQ(reader->members()[0].size, kSize);
    }
    // Seeking to the last bytes inflates all that comes before them; at the end the CRC is checked.
    const std::string read = test::hostOutput(
        "/usr/bin/python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); i = z.infolist()[0]; "
        "f = z.open(i); f.seek(i.file_size - 20); print(i.filename, i.file_size, f.read().decode())' \"$1\"",
        {webshell::browser::unixPath(zip)}, fx.root.path(), std::chrono::minutes(5));
    // The comparison includes the exit code, so a CRC error raised by Python fails here too.
    EXPECT_EQ(read, "big.bin " + std::to_string(kSize) + " " + tail + "\nexit 0\n");
}

TEST(SendTo, ShortcutToAProgramGetsItsArgumentsAndTheItem) {
    SendToFixture fx;
    const std::string tool = joinPath(fx.folder, "Tool.lnk");
    ASSERT_TRUE(createShortcutAt(tool, test::argdumpConsoleExe()));
    // The shell link keeps the arguments; set them through the link's own interface.
    {
        // COM must stay initialised while the link is in use; both interfaces are released before
        // this object goes out of scope.
        const ComApartment com;
        IShellLinkW* link = nullptr;
        ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                               reinterpret_cast<void**>(&link))));
        IPersistFile* file = nullptr;
        link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
        ASSERT_TRUE(SUCCEEDED(file->Load(toWide(tool).c_str(), STGM_READWRITE)));
        link->SetArguments(L"-s \"x y\"");
        ASSERT_TRUE(SUCCEEDED(file->Save(toWide(tool).c_str(), TRUE)));
        file->Release();
        link->Release();
    }
    // Proves the arguments reached the disk, so a mismatch further down points to the launch and
    // not to the shortcut.
    auto read = readShortcut(tool);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->args, "-s \"x y\"");

    test::ArgdumpCapture cap(fx.root.path());
    test::TestFileSystem fs;
    ASSERT_TRUE(sendToFile(*fs.jobs, "Tool", fx.item, fx.folder));
    ASSERT_TRUE(cap.wait());
    const auto rec = cap.record();
    // The link's own arguments come first and the item last, as a single argument despite the
    // blanks and ampersand in its name.
    EXPECT_EQ(rec.args, (std::vector<std::string>{"-s", "x y", fx.item}));
    // The program starts in the item's folder, not in the Send To folder that holds the link.
    EXPECT_TRUE(iequalsAscii(rec.cwd, fx.root.path())) << rec.cwd;
}

// An item whose name holds a double quote (a host file system under Wine) never reaches a command
// line: a batch target is read by cmd.exe, where the quote would end the item's quotes.
TEST(SendTo, NamesWithDoubleQuotesAreRefusedBeforeAnyStart) {
    SendToFixture fx;
    const std::string batch = joinPath(fx.folder, "fwd.bat");
    const std::string marker = fx.root.file("ran.txt");
    ASSERT_TRUE(writeFileAtomic(batch, "@echo ran>\"" + marker + "\"\r\n"));
    // The marker would appear if the batch ran, or if cmd.exe took the text between the quotes as
    // a command of its own, so its absence rules out both.
    const std::string item = fx.root.path() + "\\a\" & echo x>\"" + marker + "\" & \".txt";
    // Both ways to start a target are tried: the direct program start and the opening of a folder
    // entry.
    for (const auto& st : {startSendToProgram(batch, "", item), openSendToEntry(batch, item)}) {
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message().rfind("名称含有双引号、换行或空字符，无法安全放入命令行", 0), 0u) << st.error().message();
    }
    EXPECT_FALSE(test::exists(marker));
}

TEST(SendTo, UserFolders) {
    test::ScratchDir dir("sendtocustom");
    std::vector<CustomSendTo> in = {
        {" ", " D:\\备份\\\\// ", true},
        {"Root", "E:", false},
        {"", "F:\\", true},
        {"Seps", "\\\\//", true},
        {"Blank", "   ", true},
    };
    CustomSendToList custom(dir.path());
    ASSERT_TRUE(custom.save(in));
    auto out = custom.load();
    ASSERT_TRUE(out);
    // "Seps" has only separators and "Blank" only spaces, so neither names a folder and both are
    // dropped.
    ASSERT_EQ(out->size(), 3u);
    // A blank name is replaced by the last part of the folder's path. Outer blanks and trailing
    // separators of either kind are removed from the path.
    EXPECT_EQ((*out)[0].name, "备份");
    EXPECT_EQ((*out)[0].dir, "D:\\备份");
    EXPECT_TRUE((*out)[0].enabled);
    // A bare drive gains its backslash, since "E:" alone means the current folder on that drive.
    EXPECT_EQ((*out)[1].dir, "E:\\");
    EXPECT_FALSE((*out)[1].enabled);
    EXPECT_EQ((*out)[2].name, "F:");
    EXPECT_EQ((*out)[2].dir, "F:\\");
    // A JSON null loads as an empty list, not as an error.
    ASSERT_TRUE(writeFileAtomic(dir.file("custom-sendto.json"), "null"));
    EXPECT_TRUE(custom.load().value().empty());

    const std::string item = dir.file("x.txt");
    ASSERT_TRUE(writeFileAtomic(item, "x"));
    test::EventLog events;
    test::TestFileSystem fs({events.emitter()});
    // The three refusals are distinct: a blank folder, one that does not exist, and a path that
    // exists but is a file.
    EXPECT_EQ(sendToCustomDir(*fs.jobs, " ", item).error().message(), "发送到：目录或源路径为空");
    EXPECT_EQ(sendToCustomDir(*fs.jobs, dir.file("none"), item).error().message(), "发送到目录不存在: " + dir.file("none"));
    EXPECT_EQ(sendToCustomDir(*fs.jobs, item, item).error().message(), "发送到目标不是目录: " + item);
    const std::string to = dir.file("to");
    ASSERT_TRUE(createDirs(to));
    // Blanks around the folder are trimmed before it is used.
    ASSERT_TRUE(sendToCustomDir(*fs.jobs, " " + to + " ", item));
    ASSERT_TRUE(events.waitAny("fileOpDone"));
    EXPECT_EQ(test::readText(joinPath(to, "x.txt")), "x");
}
