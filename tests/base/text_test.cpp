/*
 * Checks text conversions against literal results: UTF-8 to UTF-16 and back, hex, and the quoted
 * form that makes control characters visible. The command line test instead hands its quoted text
 * to the system's splitter and compares the arguments.
 */
#include <gtest/gtest.h>
#include <shellapi.h>

#include "base/extension.h"
#include "base/process.h"
#include "base/quoted_text.h"
#include "base/text.h"

using namespace tarvok;

TEST(Text, Utf8RoundTripKeepsChineseAndAstralCharacters) {
    const std::string s = "文件管理器 \xF0\x9F\x93\x81 a.txt";
    EXPECT_EQ(toUtf8(toWide(s)), s);
    EXPECT_EQ(toWide("文件").size(), 2u);
}

TEST(Text, HexRoundTripAndRejects) {
    std::string out;
    EXPECT_EQ(toHex("卷"), "e58db7");
    ASSERT_TRUE(fromHex("e58db7", out));
    EXPECT_EQ(out, "卷");
    // An odd number of digits is refused, and so are letters outside the hex range.
    EXPECT_FALSE(fromHex("abc", out));
    EXPECT_FALSE(fromHex("zz", out));
}

TEST(Text, QuotedEscapedShowsControlCharactersAndQuotes) {
    EXPECT_EQ(quotedEscaped(""), "\"\"");
    EXPECT_EQ(quotedEscaped("卷 \"a\"\\b"), "\"卷 \\\"a\\\"\\\\b\"");
    // The explicit length of 7 keeps the final NUL in the string; a plain literal would end before
    // it.
    EXPECT_EQ(quotedEscaped(std::string("\n\r\t\x01\x1f\x7f\0", 7)), "\"\\n\\r\\t\\x01\\x1f\\x7f\\x00\"");
}

TEST(Paths, LowerDottedExtensionOfTheLastElementOnly) {
    // A leading dot counts as the start of an extension, so ".profile" is returned whole, while
    // dots in folder names are ignored.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\dir\\Run.BAT", ".bat"}, {"C:\\dir.d\\make", ""}, {"C:/x.y/z", ""}, {"name.", "."},
        {"a.tar.GZ", ".gz"},          {".profile", ".profile"}, {"", ""},      {"\\\\srv\\s\\文件.Txt", ".txt"},
    };
    for (const auto& [path, ext] : cases) EXPECT_EQ(lowerDottedExtension(path), ext) << path;
}

// Whatever we quote must come back unchanged through the system's own splitter.
TEST(CommandLine, QuotingSurvivesTheSystemSplitter) {
    const std::vector<std::string> args = {"C:\\Program Files\\x.exe", "", "plain", "with space", "tail\\",
                                           "a \"quoted\" word", "C:\\dir with space\\", "\\\\server\\share\\", "x\\\"y"};
    std::wstring cmd = toWide(buildCommandLine(args));
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(cmd.c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(argc, static_cast<int>(args.size()));
    // Starts at 1 because the system splits the program name by different rules from the other
    // arguments.
    for (int i = 1; i < argc; ++i) EXPECT_EQ(toUtf8(argv[i]), args[i]) << i;
    LocalFree(argv);
}
