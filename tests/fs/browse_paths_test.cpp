// The path table: every kind, every normalisation and every refusal of resolvePath.
#include <gtest/gtest.h>

#include <optional>

#include "fs/paths.h"
#include "remote/networkplaces_windows.h"

using namespace tarvok;

namespace {

// Feeds the path resolver a table of inputs and checks separate answers for a row: the kind, the
// resolved text or the refusal, and whether the path counts as virtual. A row with nullopt expects
// an error and names a fragment its message must hold. The loop swaps the home placeholder for the
// real folder, so homeFolder must succeed before the rows run. Inputs are C strings, which end at
// the first NUL, so a path with a NUL inside has its own test, as do the bare-server check and the
// long forms.
struct PathCase {
    const char* input;
    LocationKind kind;
    std::optional<std::string> resolved;  // nullopt: refused
    const char* refusal = "";             // text the refusal must hold
};

// Stands in for the real home folder, which differs by machine and is looked up when the test
// runs. Angle brackets are not allowed in Windows file names, so the marker cannot equal a real
// path. It is defined before the table because the rows copy it while they are initialised.
const std::string kHome = "<home>";

// Refused rows still state a kind, since classifying a path does not judge whether it can be used.
// Fill in the refusal text on such a row: searching for the empty default matches at position 0,
// so a wrong message would pass.
const PathCase kCases[] = {
    // blank: the home folder
    {"", LocationKind::Blank, kHome},
    {"   ", LocationKind::Blank, kHome},
    {"\t \r\n", LocationKind::Blank, kHome},
    // virtual paths come back unchanged, blanks kept
    {"mtp://phone/DCIM/", LocationKind::Device, "mtp://phone/DCIM/"},
    {"  MTP://Phone/a", LocationKind::Device, "  MTP://Phone/a"},
    {" webdav://srv1/docs ", LocationKind::WebDav, " webdav://srv1/docs "},
    {"extfs://zip/YWJj/in/side", LocationKind::ExtFs, "extfs://zip/YWJj/in/side"},
    {"shell:::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", LocationKind::ShellNamespace,
     "shell:::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"},
    {"::{645FF040-5081-101B-9F08-00AA002F954E}", LocationKind::ShellNamespace,
     "::{645FF040-5081-101B-9F08-00AA002F954E}"},
    {"::{208D2C60-3AEA-1069-A2D7-08002B30309D}", LocationKind::NetworkFolder,
     "::{208D2C60-3AEA-1069-A2D7-08002B30309D}"},
    {"::{208d2c60-3aea-1069-a2d7-08002b30309d}", LocationKind::NetworkFolder,
     "::{208d2c60-3aea-1069-a2d7-08002b30309d}"},
    // exact-case schemes: other spellings are ordinary (here relative) paths
    {"WEBDAV://srv/x", LocationKind::Local, std::nullopt, "不支持相对路径"},
    {" extfs://zip/x", LocationKind::Local, std::nullopt, "不支持相对路径"},
    // bare drives
    {"d:", LocationKind::Local, "D:\\"},
    {"C:", LocationKind::Local, "C:\\"},
    {"c:/", LocationKind::Local, "c:\\"},
    // lexical cleaning, never above the root
    {"C:\\a\\..\\b\\", LocationKind::Local, "C:\\b"},
    {"C:/Users//root/./Desktop/", LocationKind::Local, "C:\\Users\\root\\Desktop"},
    {"C:\\..\\..\\Windows", LocationKind::Local, "C:\\Windows"},
    {"C:\\a\\b\\..\\..\\..", LocationKind::Local, "C:\\"},
    {"C:\\文件夹\\报告 2024.docx", LocationKind::Local, "C:\\文件夹\\报告 2024.docx"},
    {"C:\\note.", LocationKind::Local, "C:\\note."},  // a trailing dot is part of the name
    {"C:\\a ", LocationKind::Local, "C:\\a "},        // so is a trailing blank
    // UNC: the share is the root
    {"\\\\srv\\share\\x\\..\\y", LocationKind::Local, "\\\\srv\\share\\y"},
    {"//srv/share/", LocationKind::Local, "\\\\srv\\share"},
    {"\\\\srv\\share\\..\\..\\other", LocationKind::Local, "\\\\srv\\share\\other"},
    {"\\\\srv\\", LocationKind::Local, "\\\\srv\\"},  // no share named: not a bare server
    {"\\\\srv", LocationKind::BareServer, "\\\\srv"},
    {"//srv", LocationKind::BareServer, "\\\\srv"},
    // extended forms are written back plainly
    {"\\\\?\\C:\\deep\\x", LocationKind::Local, "C:\\deep\\x"},
    {"\\\\?\\UNC\\srv\\share\\a", LocationKind::Local, "\\\\srv\\share\\a"},
    // refused: relative to the working folder or its drive
    {"a.txt", LocationKind::Local, std::nullopt, "不支持相对路径"},
    {".", LocationKind::Local, std::nullopt, "不支持相对路径"},
    {"..\\x", LocationKind::Local, std::nullopt, "不支持相对路径"},
    {"\\Windows", LocationKind::Local, std::nullopt, "不支持相对路径"},
    {"  C:\\a", LocationKind::Local, std::nullopt, "不支持相对路径"},  // the leading blanks are kept
    {"C:foo", LocationKind::Local, std::nullopt, "不支持驱动器相对路径"},
    {"c:..\\x", LocationKind::Local, std::nullopt, "不支持驱动器相对路径"},
    // refused: devices and the object namespace
    {"\\\\.\\PhysicalDrive0", LocationKind::Local, std::nullopt, "不支持设备路径"},
    {"\\\\.\\C:\\x", LocationKind::Local, std::nullopt, "不支持设备路径"},
    {"//./pipe/x", LocationKind::Local, std::nullopt, "不支持设备路径"},
    {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1", LocationKind::Local, std::nullopt, "不支持设备路径"},
    {"\\\\?\\Volume{6f1e2a3b-0000-0000-0000-100000000000}\\", LocationKind::Local, std::nullopt, "不支持设备路径"},
    {"\\??\\C:\\x", LocationKind::Local, std::nullopt, "不支持设备路径"},
    {"\\\\", LocationKind::Local, std::nullopt, "缺少服务器名"},
    {"\\\\\\share", LocationKind::Local, std::nullopt, "缺少服务器名"},
};

}  // namespace

TEST(BrowsePaths, KindsNormalisationAndRefusals) {
    auto home = homeFolder();
    ASSERT_TRUE(home) << home.error().message();
    // The shortest absolute drive path, such as C:\, has three characters; this also guards the
    // index below.
    ASSERT_GE(home->size(), 3u);
    EXPECT_EQ((*home)[1], ':') << *home;

    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string("input [") + c.input + "]");
        // Comparing names instead of enum values makes a failure print readable words.
        EXPECT_STREQ(locationKindName(locationKindOf(c.input)), locationKindName(c.kind));
        auto r = resolvePath(c.input);
        if (c.resolved) {
            // The assertion keeps *r from being read on an error. It also ends the test, so the
            // rows after a wrong refusal are not run.
            ASSERT_TRUE(r) << r.error().message();
            EXPECT_EQ(*r, *c.resolved == kHome ? *home : *c.resolved);
        } else {
            ASSERT_FALSE(r) << "resolved to [" << *r << "]";
            EXPECT_NE(r.error().message().find(c.refusal), std::string::npos) << r.error().message();
        }
        // The other kinds in the table, Blank, Local and BareServer, must answer false, so a blank
        // input is not virtual although it resolves to the home folder.
        const bool virt = c.kind == LocationKind::Device || c.kind == LocationKind::WebDav ||
                          c.kind == LocationKind::ExtFs || c.kind == LocationKind::ShellNamespace ||
                          c.kind == LocationKind::NetworkFolder;
        EXPECT_EQ(isVirtualPath(c.input), virt);
    }
}

TEST(BrowsePaths, NulInsideIsRefused) {
    // The length 10 counts the NUL; without it the string would end as the valid C:\a. The ".."
    // would also remove the very component that holds the NUL and leave C:\b, so looking at the
    // cleaned result alone would miss it.
    auto r = resolvePath(std::string("C:\\a\0\\..\\b", 10));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("非法字符"), std::string::npos);
}

TEST(BrowsePaths, BareServerTestIsExact) {
    EXPECT_TRUE(isBareUNCServer("\\\\srv"));
    EXPECT_FALSE(isBareUNCServer("\\\\srv\\"));
    EXPECT_FALSE(isBareUNCServer("\\\\"));
    EXPECT_FALSE(isBareUNCServer("\\\\srv\\share"));
}

TEST(BrowsePaths, LongFormsForTheFileApi) {
    EXPECT_EQ(longPathW("C:\\a\\b"), L"\\\\?\\C:\\a\\b");
    // The root keeps its backslash: \\?\C: without it names the volume, not its root folder.
    EXPECT_EQ(longPathW("C:\\"), L"\\\\?\\C:\\");
    // For a share the two leading backslashes give way to \\?\UNC\, they are not kept behind it.
    EXPECT_EQ(longPathW("\\\\srv\\share\\x"), L"\\\\?\\UNC\\srv\\share\\x");
}
