// The interface fonts against the real fonts folder beside this program, the prefix's real
// "settings.json" and its real font registrations.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include "app/file_service.h"
#include "app/font_settings.h"
#include "app/system_settings.h"
#include "base/base64.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using Json = nlohmann::json;

namespace {

// Runs a bound method by name, as a page would. The table and its settings store live until the
// program ends, while clear() resets through a store of its own, so the tests rely on both stores
// working on the same saved settings.
Result<Json> call(std::string_view name, Json args = Json::array()) {
    static webshell::MethodTable t = makeFileServiceTable();
    // The comma expression binds the methods during the one-time initialization of a static, so
    // later calls don't bind them again.
    static const bool bound = (bindFontMethods(t, std::make_shared<SettingsStore>()), true);
    (void)bound;
    const auto* h = t.byId(t.idOf(name));
    if (!h) return fail("not bound: " + std::string(name));
    return (*h)(args);
}

std::string errorOf(const Result<Json>& r) { return r ? std::string("<ok>") : r.error().message(); }

// The smallest bytes that pass as a font: a signature and the rest of an sfnt header.
std::string fontBytes(std::string_view tag, std::string_view rest = "") {
    // A four-byte tag and eight zeros make 12 bytes, the length of an sfnt header.
    return std::string(tag) + std::string(8, '\0') + std::string(rest);
}
// The length 4 must be given: a view made from the bare literal would end at its first zero byte
// and be empty.
const std::string kTrueType = fontBytes(std::string_view("\0\1\0\0", 4), "font");

// Every test starts without a fonts folder and without stored font settings.
class Fonts : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // Deletes the real fonts folder beside the program and resets the real settings, so two runs
    // from the same place would disturb each other. It runs before a test as well as after it,
    // because an earlier run may have been cut short.
    static void clear() {
        test::removeTree(fontsDirPath());
        SettingsStore settings;
        ASSERT_TRUE(resetAllFontSettings(settings));
    }
    test::ScratchDir src{"fonts"};
    std::string source(const std::string& name, std::string_view bytes) {
        std::string p = src.file(name);
        EXPECT_TRUE(writeFileAtomic(p, bytes));
        return p;
    }
};

TEST_F(Fonts, ImportNumbersClashesAndRefusesOtherFormats) {
    const std::string foo = source("Foo.TTF", kTrueType);
    // The spaces around the path are trimmed. The first import keeps the name as given, "Foo.TTF";
    // later ones are numbered from 2 and get the ending in lower case.
    EXPECT_EQ(call("ImportFontFile", {"  " + foo + " "}).value(), "Foo.TTF");
    EXPECT_EQ(call("ImportFontFile", {foo}).value(), "Foo_2.ttf");
    EXPECT_EQ(call("ImportFontFile", {foo}).value(), "Foo_3.ttf");
    EXPECT_EQ(readFile(joinPath(fontsDirPath(), "Foo_3.ttf")).value_or(""), kTrueType);

    // The ending is checked before the file is opened: "noext" was never created, yet the error is
    // about its format.
    EXPECT_EQ(errorOf(call("ImportFontFile", {source("readme.txt", "x")})), "不支持的字体格式: .txt（仅支持 ttf/otf/woff/woff2）");
    EXPECT_EQ(errorOf(call("ImportFontFile", {src.file("noext")})), "不支持的字体格式: （仅支持 ttf/otf/woff/woff2）");
    EXPECT_EQ(errorOf(call("ImportFontFile", {" \t"})), "字体文件路径为空");
    EXPECT_TRUE(errorOf(call("ImportFontFile", {src.file("missing.woff2")})).starts_with("无法打开字体文件: "));

    const Json list = call("ListCustomFonts").value();
    ASSERT_EQ(list.size(), 3u);
    // The family is the file name without its ending, which is why the renamed copy below shows up
    // as "Foo_2".
    EXPECT_EQ(list[0], (Json{{"family", "Foo"}, {"file", "Foo.TTF"}, {"custom", true}}));
    EXPECT_EQ(list[1]["family"], "Foo_2");
}

TEST_F(Fonts, FileNamesThatAreNotPlainNamesAreRefused) {
    // Must come before fontsDirCreate(): while the folder is missing, even a plain name gets the
    // error about the folder.
    EXPECT_EQ(errorOf(call("DeleteCustomFont", {"a.ttf"})), "fonts 目录不存在");
    ASSERT_TRUE(fontsDirCreate());
    // Files the hostile names could reach: one beside the fonts folder, one in a sub-folder.
    ASSERT_TRUE(writeFileAtomic(joinPath(exeDir(), "outside.ttf"), "keep"));
    ASSERT_TRUE(writeFileAtomic(joinPath(fontsDirPath(), "a\\b.ttf"), "keep"));
    // Covers parent steps, both separators, full and device paths, the folder itself ("." and ""),
    // and control characters. "C:outside.ttf" has no separator but is still a path, relative to
    // the current folder of drive C.
    const char* hostile[] = {"..",           "../outside.ttf", "..\\outside.ttf", "C:outside.ttf", "a\\b.ttf",
                             "a/b.ttf",      ".",              "",                "C:\\outside.ttf",
                             "\\\\?\\C:\\x.ttf", "x\n.ttf",     "x\x7f.ttf"};
    for (const char* name : hostile) {
        EXPECT_EQ(errorOf(call("DeleteCustomFont", {name})), "非法文件名") << name;
        EXPECT_EQ(errorOf(call("GetCustomFontDataURL", {name})), "非法文件名") << name;
    }
    // The error text alone would not show that nothing was deleted, so the files within reach are
    // checked too.
    EXPECT_TRUE(test::exists(joinPath(exeDir(), "outside.ttf")));
    EXPECT_TRUE(test::exists(joinPath(fontsDirPath(), "a\\b.ttf")));
    // This file lies outside the fonts folder, so clear() would not remove it.
    DeleteFileW(toWide(joinPath(exeDir(), "outside.ttf")).c_str());

    // The MIME type follows the ending, in either case, and not the content: the four files hold
    // the same "OTTO" bytes.
    const std::pair<const char*, const char*> mimes[] = {
        {"x.OTF", "font/otf"}, {"x.woff", "font/woff"}, {"x.woff2", "font/woff2"}, {"x.ttf", "font/ttf"}};
    for (auto [name, mime] : mimes) {
        // The zeros and the 0xff byte show that the content is encoded as raw bytes and not
        // treated as text.
        const std::string bytes = fontBytes("OTTO", "ab\xff");
        ASSERT_TRUE(writeFileAtomic(joinPath(fontsDirPath(), name), bytes));
        EXPECT_EQ(call("GetCustomFontDataURL", {name}).value(), std::string("data:") + mime + ";base64," + encodeBase64(bytes))
            << name;
    }
    ASSERT_TRUE(call("DeleteCustomFont", {"x.ttf"}));
    EXPECT_FALSE(test::exists(joinPath(fontsDirPath(), "x.ttf")));
}

TEST_F(Fonts, OnlyFontsWithinTheSizeCapAreImportedOrServed) {
    // Each signature passes; zeros, text under a font's name and a signature too short for a
    // header do not.
    for (std::string_view tag : {std::string_view("\0\1\0\0", 4), std::string_view("OTTO"), std::string_view("true"),
                                 std::string_view("ttcf"), std::string_view("wOFF"), std::string_view("wOF2")})
        EXPECT_TRUE(call("ImportFontFile", {source("ok.woff", fontBytes(tag))})) << tag;
    // Each one fails for its own reason: long enough but without a signature, plain text, and a
    // valid signature with only 4 of the 12 header bytes.
    const std::pair<const char*, std::string> notFonts[] = {
        {"zeros.ttf", std::string(4096, '\0')}, {"text.otf", "<html>not a font at all</html>"}, {"short.ttf", "OTTO"}};
    for (const auto& [name, bytes] : notFonts) {
        EXPECT_EQ(errorOf(call("ImportFontFile", {source(name, bytes)})), "无法打开字体文件: 不是有效的字体文件") << name;
        EXPECT_FALSE(test::exists(joinPath(fontsDirPath(), name))) << name;
        // Written straight into the folder, past the import check, to show that serving a font
        // checks the content again.
        ASSERT_TRUE(writeFileAtomic(joinPath(fontsDirPath(), name), bytes));
        EXPECT_EQ(errorOf(call("GetCustomFontDataURL", {name})), "不是有效的字体文件") << name;
    }

    // A font file one byte over the cap: refused by its size, whatever it begins with.
    const std::string big = src.file("big.ttf");
    {
        HANDLE h = CreateFileW(toWide(big).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD wrote = 0;
        WriteFile(h, kTrueType.data(), DWORD(kTrueType.size()), &wrote, nullptr);
        LARGE_INTEGER at;
        // 64 << 20 is 67108864 bytes, and one more is the smallest size over the cap. The file
        // begins with a valid signature, so only its size can be the reason for the refusal.
        at.QuadPart = (int64_t(64) << 20) + 1;
        // SetEndOfFile puts the end at the current file position, so the pointer has to be moved
        // first. The file grows without 64 MB being written by the test.
        ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h));
        CloseHandle(h);
    }
    EXPECT_EQ(errorOf(call("ImportFontFile", {big})), "无法打开字体文件: 字体文件过大（上限 64 MB）");
    ASSERT_TRUE(CopyFileW(toWide(big).c_str(), toWide(joinPath(fontsDirPath(), "big.ttf")).c_str(), FALSE));
    EXPECT_EQ(errorOf(call("GetCustomFontDataURL", {"big.ttf"})), "字体文件过大（上限 64 MB）");
    DeleteFileW(toWide(big).c_str());
}

TEST_F(Fonts, UnknownModulesAndOverlongSettingsAreNotStored) {
    // The overlong values are one byte over their limits, 1025 and 65; the call further down
    // stores exactly 1024 and 64. "Global" shows that module names are case-sensitive.
    const std::pair<Json, std::string> refused[] = {
        {{"../../x", {{"family", "A"}}}, "未知的字体模块：../../x"},
        {{"", {{"family", "A"}}}, "未知的字体模块："},
        {{"Global", {{"family", "A"}}}, "未知的字体模块：Global"},
        {{"global", {{"family", std::string(1025, 'f')}}}, "字体名称过长（上限 1024 字节）"},
        {{"global", {{"family", "A"}, {"weight", std::string(65, '9')}}}, "字重过长（上限 64 字节）"},
    };
    for (const auto& [args, message] : refused) EXPECT_EQ(errorOf(call("SetFontModule", args)), message) << args.dump();
    EXPECT_EQ(call("GetFontSettings").value(), Json::object());
    EXPECT_TRUE(call("SetFontModule", {"global", {{"family", std::string(1024, 'f')}, {"weight", std::string(64, '9')}}}));

    // An imported document with an overlong family is refused whole and changes nothing.
    const Json doc = {{"version", 1}, {"modules", {{"sidebar", {{"family", "B"}}}, {"tabbar", {{"family", std::string(1 << 20, 'x')}}}}}};
    EXPECT_EQ(errorOf(call("ImportFontSettings", {doc.dump()})), "字体名称过长（上限 1024 字节）");
    EXPECT_EQ(call("GetFontSettings").value().size(), 1u);
    EXPECT_TRUE(call("GetFontSettings").value().contains("global"));
}

TEST_F(Fonts, HostileFamiliesTravelExactlyThroughExportAndImport) {
    ASSERT_TRUE(fontsDirCreate());
    // One letter is enough content here, as the export lists files by name: "My Face.woff2" is
    // listed because a module uses the family "My Face", while "Unused.ttf" is left out.
    ASSERT_TRUE(writeFileAtomic(joinPath(fontsDirPath(), "My Face.woff2"), "f"));
    ASSERT_TRUE(writeFileAtomic(joinPath(fontsDirPath(), "Unused.ttf"), "f"));
    // Quotes, braces, backslashes, line breaks, markup and non-ASCII quotes, which would be
    // damaged by careless escaping. families[i] belongs to ids[i], so the two arrays must stay the
    // same length.
    const std::string families[] = {
        "My Face", "Bad\"}body{color:red}\"", "back\\slash\\", "line\nbreak\r\ttab", "</style><script>x</script>",
        "引号‘’“”'",
    };
    const char* ids[] = {"global", "filelist", "sidebar", "tabbar", "toolbar", "ctxmenu"};
    for (size_t i = 0; i < std::size(families); ++i)
        ASSERT_TRUE(call("SetFontModule", {ids[i], {{"family", families[i]}, {"size", int(i)}, {"weight", "600"}}}));
    // A family of blanks counts as none: the module is not exported, although it has a size.
    ASSERT_TRUE(call("SetFontModule", {"statusbar", {{"family", "  "}, {"size", 9}}}));

    const std::string doc = call("ExportFontSettings").value().get<std::string>();
    const Json exported = Json::parse(doc);
    EXPECT_EQ(exported["version"], 1);
    EXPECT_EQ(exported["customFonts"], Json{"My Face.woff2"});
    EXPECT_NE(doc.find("\n  \"modules\""), std::string::npos);  // two-space indent
    EXPECT_FALSE(exported["modules"].contains("statusbar"));

    // Empties the settings first, so that what is read back can only have come from the document.
    ASSERT_TRUE(call("ResetAllFontSettings"));
    EXPECT_EQ(call("GetFontSettings").value(), Json::object());
    ASSERT_TRUE(call("ImportFontSettings", {doc}));
    const Json back = call("GetFontSettings").value();
    ASSERT_EQ(back.size(), std::size(families));
    for (size_t i = 0; i < std::size(families); ++i) {
        EXPECT_EQ(back[ids[i]]["family"], families[i]);
        EXPECT_EQ(back[ids[i]]["size"], int(i));
        EXPECT_EQ(back[ids[i]]["weight"], "600");
    }
}

TEST_F(Fonts, ImportedDocumentsAreCheckedAndUnknownModulesDropped) {
    // A missing version is refused like version 0 or a negative one.
    const std::pair<const char*, const char*> bad[] = {
        {"  \n", "导入内容为空"},
        {"{\"version\":0,\"modules\":{}}", "不支持的导出版本"},
        {"{\"modules\":{}}", "不支持的导出版本"},
        {"{\"version\":-3}", "不支持的导出版本"},
    };
    for (auto [text, message] : bad) EXPECT_EQ(errorOf(call("ImportFontSettings", {text})), message) << text;
    EXPECT_TRUE(errorOf(call("ImportFontSettings", {"{version:1"})).starts_with("JSON 解析失败: "));

    // This module is not in the document imported next, and it is gone afterwards: an import
    // replaces the stored settings and doesn't merge with them.
    ASSERT_TRUE(call("SetFontModule", {"markdown", {{"family", "Old"}, {"size", 0}, {"weight", ""}}}));
    ASSERT_TRUE(call("ImportFontSettings",
                     {R"({"version":1,"modules":{"global":{"family":"A","size":15,"weight":"bold"},
                         "__proto__":{"family":"B"},"nope":{"family":"C"}},"customFonts":["../../x.ttf"]})"}));
    // "__proto__" and "nope" are dropped without failing the import, unlike the overlong values
    // that make a whole document fail.
    EXPECT_EQ(call("GetFontSettings").value(), (Json{{"global", {{"family", "A"}, {"size", 15}, {"weight", "bold"}}}}));
    EXPECT_FALSE(test::exists(fontsDirPath()));  // the document's file list carries no files
}

TEST_F(Fonts, SystemFamiliesComeOnceFromMachineAndUser) {
    const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
    // The first two differ only in the format suffix and must become one family. "(Tarvok Odd)" is
    // nothing but a parenthesis, so cutting it off would leave an empty name; it stays whole. The
    // last one must keep its '&' and its non-ASCII letters.
    const std::wstring names[] = {L"Tarvok Probe Sans (TrueType)", L"Tarvok Probe Sans (OpenType)",
                                  L"(Tarvok Odd)", L"Tarvok Probe 粗体 & Serif"};
    HKEY roots[] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
    for (HKEY root : roots) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr), ERROR_SUCCESS);
        // The size is in bytes and includes the terminator: five characters and a zero, two bytes
        // each, make 12.
        for (const auto& n : names) RegSetValueExW(k, n.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x.ttf"), 12);
        RegCloseKey(k);
    }
    const Json list = call("ListSystemFonts").value();
    // The names are removed before the list is examined, so nothing that goes wrong in the checks
    // can leave them registered.
    for (HKEY root : roots) {
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyExW(root, key, 0, KEY_SET_VALUE, &k), ERROR_SUCCESS);
        for (const auto& n : names) RegDeleteValueW(k, n.c_str());
        RegCloseKey(k);
    }
    int sans = 0, odd = 0, serif = 0;
    std::string previous;
    for (const auto& f : list) {
        const std::string family = f["family"];
        EXPECT_EQ(f["custom"], false);
        EXPECT_EQ(f["file"], "");
        sans += family == "Tarvok Probe Sans";
        odd += family == "(Tarvok Odd)";
        serif += family == "Tarvok Probe 粗体 & Serif";
        std::string low = family;
        // The cast matters: tolower is undefined for negative values, which the bytes of non-ASCII
        // names are where char is signed.
        for (char& c : low) c = char(tolower(static_cast<unsigned char>(c)));
        EXPECT_LE(previous, low);
        previous = low;
    }
    // Registered four times, under two suffixes in each of two roots, but listed once.
    EXPECT_EQ(sans, 1);
    EXPECT_EQ(odd, 1);
    EXPECT_EQ(serif, 1);
}

}  // namespace
