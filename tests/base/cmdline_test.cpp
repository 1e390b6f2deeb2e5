/*
 * Checks text helpers for Windows command lines: expanding environment references, cutting a line
 * into program and arguments, splitting arguments into words, and reading GUID strings. Each test
 * feeds literal text to one helper and compares the exact result, so the expectations spell out
 * the parsing rules callers get.
 */
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include "base/cmdline_windows.h"

using namespace tarvok;

TEST(ExpandWinEnv, ExpandsKnownNamesAndKeepsUnknownOnes) {
    SetEnvironmentVariableW(L"TARVOK_T_DIR", L"C:\\工具");
    EXPECT_EQ(expandWinEnv("%TARVOK_T_DIR%\\a.exe %TARVOK_T_UNSET%"), "C:\\工具\\a.exe %TARVOK_T_UNSET%");
    EXPECT_EQ(expandWinEnv("no references"), "no references");
    // An expansion far longer than the text does not fit the buffer: the text comes back as it is.
    SetEnvironmentVariableW(L"TARVOK_T_LONG", std::wstring(500, L'x').c_str());
    EXPECT_EQ(expandWinEnv("%TARVOK_T_LONG%"), "%TARVOK_T_LONG%");
    // A null value deletes the variable, so tests that run later in this process don't see it.
    SetEnvironmentVariableW(L"TARVOK_T_DIR", nullptr);
    SetEnvironmentVariableW(L"TARVOK_T_LONG", nullptr);
}

TEST(SplitCommandLine, CutsAtTheFirstBlankOutsideQuotes) {
    struct Case {
        const char* line;
        const char* program;
        const char* args;
    } cases[] = {
        {"  notepad.exe  a.txt ", "notepad.exe", "a.txt"},
        {"\"C:\\Program Files\\x\\x.exe\" /s", "\"C:\\Program Files\\x\\x.exe\"", "/s"},
        {"tool.exe\t-a b", "tool.exe\t-a", "b"},  // a tab does not cut
        {"\"C:\\a b\\x.exe\"", "\"C:\\a b\\x.exe\"", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const auto r = splitCommandLine(c.line);
        // The program keeps its quotes, while blanks around the line and between the two parts are
        // dropped.
        EXPECT_EQ(r.program, c.program) << c.line;
        EXPECT_EQ(r.args, c.args) << c.line;
    }
}

TEST(TokenizeArgs, QuotesGroupAndVanishBackslashesArePlain) {
    EXPECT_EQ(tokenizeArgs("\"\" \"two words\"  x\ty"), (std::vector<std::string>{"two words", "x", "y"}));
    // The backslash before the blank doesn't escape it, so the word ends there; quotes opened
    // mid-word join a"b c"d into one word.
    EXPECT_EQ(tokenizeArgs("C:\\dir\\ a\"b c\"d"), (std::vector<std::string>{"C:\\dir\\", "ab cd"}));
    EXPECT_TRUE(tokenizeArgs("  \"\"  ").empty());
}

TEST(ParseGUIDString, ReadsBracedAndBareFormsAndRefusesNames) {
    const auto g = parseGUIDString(" {208d2c60-3AEA-1069-A2D7-08002B30309D} ");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Data1, 0x208D2C60u);
    EXPECT_EQ(g->Data2, 0x3AEA);
    EXPECT_EQ(g->Data3, 0x1069);
    // Data4 keeps the last eight bytes in written order, so A2D7 gives A2, then D7.
    EXPECT_EQ(g->Data4[0], 0xA2);
    EXPECT_EQ(g->Data4[1], 0xD7);
    EXPECT_EQ(g->Data4[7], 0x9D);
    const auto bare = parseGUIDString("208D2C60-3AEA-1069-A2D7-08002B30309D");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(IsEqualGUID(*g, *bare));
    EXPECT_FALSE(parseGUIDString("SomeHandler"));
    EXPECT_FALSE(parseGUIDString("{208D2C60-3AEA-1069}"));
    EXPECT_FALSE(parseGUIDString(""));
}
