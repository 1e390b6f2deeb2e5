// The handler dictionary: its text format, the embedded text, icon locations relative to a
// handler's server file, the server file from the registry, icon groups by position read from a
// program file's bytes (the fixture module, and a built file with a PNG entry), icon bitmaps.
#include <gtest/gtest.h>

#include <cstring>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "menus/guidinfo_windows.h"
#include "menus/pe_icons.h"
#include "shell/icon_image.h"
#include "tests/shell/icon_test_support.h"
#include "tests/support/test_support.h"

namespace tarvok {
namespace {

TEST(GuidInfo, DictionaryText) {
    const std::string text =
        "\xEF\xBB\xBF; comment\r\n"
        "text=before any section\n"
        "[{ABCDEF01-2345-6789-ABCD-EF0123456789}]\r\n"
        "  TEXT = @shell32.dll,-100  \r\n"
        "zh-CN-Text = 中文名称\n"
        "text = later text\n"
        "ICON = first.dll,1\n"
        "icon = second.dll,2\n"
        "=orphan\n"
        "[only-indirect]\n"
        "text=@x.dll,-1\n"
        "en-text=@y.dll,-2\n"
        "icon=\n"
        "icon=z.ico\n"
        "[abcdef01-2345-6789-abcd-ef0123456789]\n"
        "text=duplicate\n"
        "[]\n"
        "text=empty key\n"
        "[unclosed\n"
        "text=no bracket\n"
        "# comment\n"
        "[ {Plain} ]\n"
        "text=plain";
    const GuidInfoDic dic = parseGuidInfoIni(text);
    ASSERT_EQ(dic.size(), 3u);
    const auto& a = dic.at("abcdef01-2345-6789-abcd-ef0123456789");
    EXPECT_EQ(a.text, "中文名称");
    EXPECT_EQ(a.iconSpec, "first.dll,1");
    EXPECT_EQ(dic.at("only-indirect").text, "");
    EXPECT_EQ(dic.at("only-indirect").iconSpec, "z.ico");
    EXPECT_EQ(dic.at("plain").text, "plain");

    EXPECT_EQ(normalizeGuidKey("  {AbC-1}  "), "abc-1");
    EXPECT_EQ(bracedClsid("abc-1}"), "{ABC-1}");
    EXPECT_EQ(bracedClsid(" {} "), "");
    EXPECT_EQ(directDisplayText("  名称 "), "名称");
    EXPECT_EQ(directDisplayText(" @x.dll,-1"), "");

    // The embedded dictionary is read once and found by any spelling of a class id.
    EXPECT_FALSE(loadGuidInfoDic().empty());
    EXPECT_EQ(&loadGuidInfoDic(), &loadGuidInfoDic());
    EXPECT_EQ(guidInfoText("7ba4c740-9e81-11cf-99d3-00aa004ae837"), "发送到");
    EXPECT_EQ(guidInfoText("{7BA4C740-9E81-11CF-99D3-00AA004AE837}"), "发送到");
    EXPECT_EQ(guidInfoText("{00000000-0000-0000-0000-000000000000}"), "");
}

TEST(GuidInfo, IconLocations) {
    SetEnvironmentVariableW(L"TARVOK_SPEC_DIR", L"D:\\spec");
    const std::string server = "C:\\apps\\tool\\bin\\server.dll";
    const std::string system = joinPath(envVar("SystemRoot").value_or("C:\\windows"), "system32");
    struct Case {
        std::string spec, file;
        int number;
        bool byId;
    } cases[] = {
        {".\\icons.dll,2", "C:\\apps\\tool\\bin\\icons.dll", 2, false},
        {"./icons.dll", "C:\\apps\\tool\\bin\\icons.dll", 0, false},
        {"..\\..\\share\\app.ico", "C:\\apps\\share\\app.ico", 0, false},
        {"../res/x.dll, -7 ", "C:\\apps\\tool\\res\\x.dll", -7, true},
        {"*,1", server, 1, false},
        {"*.mui", server + ".mui", 0, false},
        {"\"%TARVOK_SPEC_DIR%\\a.dll\",-5", "D:\\spec\\a.dll", -5, true},
        {"D:\\odd,name.dll", "D:\\odd,name.dll", 0, false},   // not a number: the whole text
        {"D:\\x.dll,1.5", "D:\\x.dll,1.5", 0, false},
        {"notepad.exe,0", joinPath(system, "notepad.exe"), 0, false},  // a bare name along the search path
        {"  ", "", 0, false},
    };
    for (const auto& c : cases) {
        const ResolvedIconSpec r = resolveIconSpec(c.spec, server);
        EXPECT_TRUE(iequalsAscii(r.file, c.file)) << c.spec << " -> " << r.file;
        EXPECT_EQ(r.number, c.number) << c.spec;
        EXPECT_EQ(r.byId, c.byId) << c.spec;
    }
    SetEnvironmentVariableW(L"TARVOK_SPEC_DIR", nullptr);
}

TEST(GuidInfo, HandlerServerFileAndItsIcons) {
    const std::string clsid = "{6E1A2F4C-0B7D-4E58-9A31-7C2D5E8F9A10}";
    test::TestClassKey key("CLSID\\" + clsid);
    // A server command line with arguments after its quoted path does not name a file.
    key.set("LocalServer32", "", "\"" + test::fixtureExe() + "\" -embedding");
    EXPECT_EQ(handlerFilePath(clsid), "");
    key.set("InprocServer32", "", " \"" + test::fixtureDll() + "\" ");
    EXPECT_EQ(handlerFilePath("6e1a2f4c-0b7d-4e58-9a31-7c2d5e8f9a10"), test::fixtureDll());
    EXPECT_EQ(handlerFilePath("{00000000-1111-2222-3333-444444444444}"), "");

    const std::string server = handlerFilePath(clsid);
    // Icon groups by position, in resource order (1, 5, 1024); by identifier through the module icons.
    const test::FixtureIconColours* expected[] = {&test::kDllIcon1, &test::kDllIcon5, &test::kDllIcon1024};
    for (int i = 0; i < 3; ++i) {
        auto img = test::decodeIconText(extractOrderedIconBase64(server, i));
        ASSERT_TRUE(img) << i;
        EXPECT_EQ(img->width, 32);
        EXPECT_TRUE(test::showsFixtureIcon(*img, *expected[i])) << i;
    }
    EXPECT_EQ(extractOrderedIconBase64(server, 3), "");
    EXPECT_EQ(extractOrderedIconBase64(server, -1), "");
    EXPECT_TRUE(test::showsFixtureIcon(*test::decodeIconText(guidInfoIconSpecBase64("*,1", server)), test::kDllIcon5));
    EXPECT_TRUE(test::showsFixtureIcon(*test::decodeIconText(guidInfoIconSpecBase64(".\\iconres.dll,-1024", server)),
                                       test::kDllIcon1024));
    EXPECT_EQ(guidInfoIconSpecBase64("", server), "");
}

// A minimal 64-bit program file whose resources hold one icon group with one 256-pixel PNG entry.
std::string peWithPngIcon(const std::string& png) {
    std::string f(0x200, '\0');
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); };
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
    f[0] = 'M', f[1] = 'Z';
    const size_t pe = 64;
    put32(60, pe);
    std::memcpy(&f[pe], "PE\0\0", 4);
    put16(pe + 4, 0x8664);
    put16(pe + 6, 1);
    put16(pe + 20, 240);
    put16(pe + 24, 0x20B);
    const uint32_t rva = 0x1000;
    put32(pe + 136 + 16, rva);
    std::string r(160, '\0');
    auto r16 = [&](size_t at, uint16_t v) { std::memcpy(&r[at], &v, 2); };
    auto r32 = [&](size_t at, uint32_t v) { std::memcpy(&r[at], &v, 4); };
    // root: types 3 and 14; each type: id 1; each id: one language entry.
    r16(14, 2);
    r32(16, 3), r32(20, 0x80000000u | 32);
    r32(24, 14), r32(28, 0x80000000u | 56);
    r16(32 + 14, 1), r32(48, 1), r32(52, 0x80000000u | 80);
    r16(56 + 14, 1), r32(72, 1), r32(76, 0x80000000u | 104);
    r16(80 + 14, 1), r32(96, 0x409), r32(100, 128);
    r16(104 + 14, 1), r32(120, 0x409), r32(124, 144);
    const uint32_t imageAt = 160, groupAt = uint32_t(160 + png.size());
    r32(128, rva + imageAt), r32(132, uint32_t(png.size()));
    r32(144, rva + groupAt), r32(148, 20);
    r += png;
    std::string group(20, '\0');
    const uint16_t type = 1, count = 1, planes = 1, bits = 32, id = 1;
    const uint32_t bytes = uint32_t(png.size());
    std::memcpy(&group[2], &type, 2), std::memcpy(&group[4], &count, 2);
    std::memcpy(&group[6 + 4], &planes, 2), std::memcpy(&group[6 + 6], &bits, 2);
    std::memcpy(&group[6 + 8], &bytes, 4), std::memcpy(&group[6 + 12], &id, 2);
    r += group;
    const size_t table = pe + 24 + 240;
    std::memcpy(&f[table], ".rsrc", 5);
    put32(table + 8, uint32_t(r.size()));
    put32(table + 12, rva);
    put32(table + 16, uint32_t(r.size()));
    put32(table + 20, 0x200);
    return f + r;
}

TEST(GuidInfo, PngEntryComesBackAsADataUrl) {
    NRGBA picture(256, 256);
    for (auto& b : picture.pix) b = 0x80;
    const std::string png = encodePNG(picture);
    const std::string bytes = peWithPngIcon(png);
    const PEResourceIcons icons = parsePEResourceIcons(bytes);
    ASSERT_TRUE(icons.ok);
    ASSERT_EQ(icons.groups.size(), 1u);
    ASSERT_EQ(icons.groups[0].size(), 1u);
    EXPECT_EQ(icons.groups[0][0].width, 0);

    test::ScratchDir dir("peicon");
    const std::string file = dir.file("png-icon.dll");
    ASSERT_TRUE(writeFileAtomic(file, bytes));
    const std::string icon = extractOrderedIconBase64(file, 0);
    ASSERT_TRUE(icon.starts_with("data:image/png;base64,"));
    auto img = test::decodeIconText(icon);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 256);

    // Cut anywhere inside its headers or resources, the file parses to nothing rather than reading past its end.
    for (size_t cut : {size_t(10), size_t(70), size_t(0x200 + 20), size_t(0x200 + 130)})
        EXPECT_FALSE(parsePEResourceIcons(std::string_view(bytes).substr(0, cut)).ok) << cut;
    EXPECT_FALSE(parsePEResourceIcons("not a program file at all, but long enough to hold a header of sixty-four bytes")
                     .ok);
}

// An icon bitmap: the 40-byte header, a palette for depths up to 8, bottom-up colour rows, a mask.
std::string dib(int width, int storedHeight, int depth, const std::string& palette, const std::string& rows,
                const std::string& mask) {
    std::string d(40, '\0');
    const uint32_t size = 40, w = uint32_t(width), h = uint32_t(storedHeight);
    const uint16_t planes = 1, bits = uint16_t(depth);
    std::memcpy(&d[0], &size, 4), std::memcpy(&d[4], &w, 4), std::memcpy(&d[8], &h, 4);
    std::memcpy(&d[12], &planes, 2), std::memcpy(&d[14], &bits, 2);
    return d + palette + rows + mask;
}

TEST(GuidInfo, IconBitmaps) {
    // 4 bits, 2x2 with a mask: palette entry 1 red, 2 blue (stored blue, green, red).
    std::string palette(64, '\0');
    palette[4 + 2] = char(255);
    palette[8 + 0] = char(255);
    // Bottom row first: bottom = (1, 2), top = (2, 1); each row padded to 4 bytes.
    const std::string rows = std::string("\x12\0\0\0", 4) + std::string("\x21\0\0\0", 4);
    // Mask bottom-up: bottom row masks its first pixel, top row nothing.
    const std::string mask = std::string("\x80\0\0\0", 4) + std::string(4, '\0');
    auto four = dibToNRGBA(dib(2, 4, 4, palette, rows, mask));
    ASSERT_TRUE(four);
    ASSERT_EQ(four->height, 2);
    EXPECT_EQ(std::vector<uint8_t>(four->at(0, 0), four->at(0, 0) + 4), (std::vector<uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(std::vector<uint8_t>(four->at(1, 0), four->at(1, 0) + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(four->at(0, 1)[3], 0);  // masked
    EXPECT_EQ(std::vector<uint8_t>(four->at(1, 1), four->at(1, 1) + 4), (std::vector<uint8_t>{0, 0, 255, 255}));

    // 32 bits, alpha zero everywhere: fully transparent, the mask ignored.
    std::string clear(32 * 32 * 4, '\x40');
    for (size_t i = 3; i < clear.size(); i += 4) clear[i] = 0;
    auto transparent = dibToNRGBA(dib(32, 64, 32, "", clear, std::string(32 * 4, '\0')));
    ASSERT_TRUE(transparent);
    EXPECT_EQ(transparent->height, 32);  // stored 64 with complete data: image and mask
    for (size_t i = 3; i < transparent->pix.size(); i += 4) ASSERT_EQ(transparent->pix[i], 0) << i;

    // An odd stored height is the full height, without a mask.
    auto odd = dibToNRGBA(dib(1, 3, 24, "", std::string(12, '\x10'), ""));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->height, 3);
    EXPECT_EQ(odd->at(0, 2)[3], 255);

    // Unsupported depth, bad width, short palette, short rows.
    EXPECT_FALSE(dibToNRGBA(dib(2, 2, 16, "", std::string(16, '\0'), "")));
    EXPECT_FALSE(dibToNRGBA(dib(0, 2, 24, "", std::string(16, '\0'), "")));
    EXPECT_FALSE(dibToNRGBA(dib(2, 2, 8, std::string(100, '\0'), "", "")));
    EXPECT_FALSE(dibToNRGBA(dib(2, 2, 24, "", std::string(4, '\0'), "")));
}

}  // namespace
}  // namespace tarvok
