// Command templates filled with hostile item names, run for real: the program (or the batch file
// and the program it hands its arguments to) must receive each name exactly as it is on disk.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include "base/cmd_template.h"
#include "base/paths.h"
#include "base/spawn_windows.h"
#include "base/text.h"
#include "tests/fixtures/argdump/argdump_capture.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace tarvok::test;

namespace {

// Names the command line or the interpreter would act on: separators and escapes of cmd.exe, its
// variable references (also the placeholder itself), quotes of scripts (U+2018..U+201B end a
// PowerShell string like the apostrophe), blanks and non-ASCII text.
const char* const kHostileNames[] = {
    "a&b.txt", "x^y^^z.txt", "100% sure.txt", "%1.txt", "%PATH%.txt", "%L%V%W%~1.txt", "it's.txt",
    "\xE2\x80\x98" "left" "\xE2\x80\x99" " " "\xE2\x80\x9A" "low" "\xE2\x80\x9B.txt", "with  two  blanks.txt",
    "(paren) !bang! semi;comma,eq=.txt", "文件 名.txt",
};

ArgdumpRecord runAndCapture(ArgdumpCapture& cap, const TemplateCommand& cmd, const std::string& dir) {
    cap.reset();
    ProcessStart start{cmd.application, cmd.commandLine, dir, cmd.env, CREATE_NO_WINDOW};
    auto p = startProcess(start);
    EXPECT_TRUE(p) << (p ? "" : p.error().message()) << " | " << cmd.commandLine;
    if (!p) return {};
    EXPECT_EQ(WaitForSingleObject(p->process.get(), 30000), WAIT_OBJECT_0);
    EXPECT_TRUE(cap.wait(0)) << cmd.commandLine;
    return cap.record();
}

// Files with every hostile name in a folder whose own name is hostile too.
std::vector<std::string> makeFiles(const std::string& dir, bool withPercent) {
    std::vector<std::string> out;
    createDirs(dir);
    for (const char* n : kHostileNames) {
        const std::string name = n;
        if (!withPercent && name.find('%') != std::string::npos) continue;
        const std::string p = joinPath(dir, name);
        HANDLE f = CreateFileW(toWide("\\\\?\\" + p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(f, INVALID_HANDLE_VALUE) << name;
        CloseHandle(f);
        out.push_back(p);
    }
    return out;
}

// A batch file that hands its arguments on unchanged.
std::string makeForwardingBatch(const std::string& path) {
    HANDLE f = CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(f, INVALID_HANDLE_VALUE);
    const std::string body = "@\"" + argdumpConsoleExe() + "\" %*\r\n";
    DWORD w = 0;
    WriteFile(f, body.data(), DWORD(body.size()), &w, nullptr);
    CloseHandle(f);
    return path;
}

// Runs each form with each name and checks that the program got exactly the names.
void checkForms(ArgdumpCapture& cap, const std::string& program, const std::vector<std::string>& paths,
                const std::string& dir) {
    for (const std::string& path : paths) {
        const TemplateValues v{{path}, dir};
        // Quoted, bare, and with the folder: each value is one argument, as named on disk.
        for (const char* tmpl : {"\"%1\"", "%1", "%L \"%W\" %*", "-x \"%V\""}) {
            auto cmd = commandFromTemplate(program, tmpl, v, TemplateStyle::Verb);
            ASSERT_TRUE(cmd) << cmd.error().message();
            const auto r = runAndCapture(cap, *cmd, dir);
            std::vector<std::string> want{path};
            if (std::string(tmpl).find("%W") != std::string::npos) want.push_back(dir);
            if (std::string(tmpl).starts_with("-x")) want.insert(want.begin(), "-x");
            EXPECT_EQ(r.args, want) << program << " | " << tmpl << " | " << cmd->commandLine;
            EXPECT_TRUE(iequalsAscii(r.cwd, dir)) << r.cwd;
        }
    }
    // Open-with: all names at once, appended when the template names none.
    for (const char* tmpl : {"%*", "--open", "\"%1\""}) {
        auto cmd = commandFromTemplate(program, tmpl, TemplateValues{paths, dir}, TemplateStyle::OpenWith);
        ASSERT_TRUE(cmd) << cmd.error().message();
        const auto r = runAndCapture(cap, *cmd, dir);
        std::vector<std::string> want = paths;
        if (std::string(tmpl) == "--open") want.insert(want.begin(), "--open");
        EXPECT_EQ(r.args, want) << program << " | " << tmpl << " | " << cmd->commandLine;
    }
}

TEST(CommandTemplate, ProgramsReceiveHostileNamesUnchanged) {
    ScratchDir scratch("cmdtpl");
    ArgdumpCapture cap(scratch.path());
    const std::string dir = joinPath(scratch.path(), "dir & 50% ^ it's");
    checkForms(cap, argdumpConsoleExe(), makeFiles(dir, true), dir);
}

// Through the command interpreter. Wine's interpreter expands again the text it has just put in
// (Windows' expands once), so a "%" in a value can't be run through it here: names without "%"
// are run, and for the names with "%" the line is checked to carry none of the value's text.
TEST(CommandTemplate, BatchFilesReceiveHostileNamesUnchanged) {
    ScratchDir scratch("cmdtplbat");
    ArgdumpCapture cap(scratch.path());
    const std::string dir = joinPath(scratch.path(), "dir & ^ it's (x)");
    const std::vector<std::string> paths = makeFiles(dir, false);
    const std::string batch = makeForwardingBatch(joinPath(dir, "fwd & it's.cmd"));
    checkForms(cap, batch, paths, dir);

    const std::string pctDir = joinPath(scratch.path(), "dir & 50%");
    for (const std::string& path : makeFiles(pctDir, true)) {
        auto cmd = commandFromTemplate(joinPath(pctDir, "x%PATH%.bat"), "\"%1\" %W", {{path}, pctDir}, TemplateStyle::Verb);
        ASSERT_TRUE(cmd);
        EXPECT_EQ(cmd->commandLine.find("50%"), std::string::npos) << cmd->commandLine;
        ASSERT_EQ(cmd->env.size(), 3u);
        EXPECT_EQ(cmd->env[0].second, joinPath(pctDir, "x%PATH%.bat"));
        EXPECT_EQ(cmd->env[1].second, path);
        EXPECT_EQ(cmd->env[2].second, pctDir);
    }
}

// The apostrophe form is a script string: every quote that ends one is doubled inside it.
TEST(CommandTemplateText, ApostropheFormDoublesEveryScriptQuote) {
    const std::string name = "C:\\d\\it's \xE2\x80\x98" "x" "\xE2\x80\x9B.ps1";
    auto r = fillTemplateArgs("-Command \"& '%1'\"", {{name}, "C:\\d"}, TemplateStyle::Verb, TemplateTarget::Process);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "-Command \"& 'C:\\d\\it''s \xE2\x80\x98\xE2\x80\x98" "x" "\xE2\x80\x9B\xE2\x80\x9B.ps1'\"");
}

TEST(CommandTemplateText, OnePassAndTheStylesOwnPlaceholders) {
    struct Case {
        TemplateStyle style;
        const char* tmpl;
        std::vector<std::string> paths;
        const char* want;
    } cases[] = {
        // A value is never expanded again, whatever it holds.
        {TemplateStyle::Verb, "%1", {"C:\\%1.txt"}, "\"C:\\%1.txt\""},
        {TemplateStyle::Verb, "\"%1\" %W %* %2 %l %d", {"C:\\a\\%W.txt"}, "\"C:\\a\\%W.txt\" \"C:\\a\"  %2 %l %d"},
        {TemplateStyle::OpenWith, "%*", {"C:\\a.txt", "C:\\b c.txt"}, "\"C:\\a.txt\" \"C:\\b c.txt\""},
        {TemplateStyle::OpenWith, "-n  \"%*\"   -m", {"C:\\a.txt"}, "-n -m \"C:\\a.txt\""},
        {TemplateStyle::OpenWith, "%u", {"C:\\%u.txt"}, "\"C:\\%u.txt\""},
        {TemplateStyle::OpenWith, "  ", {"C:\\a.txt"}, "\"C:\\a.txt\""},
        // A folder with a trailing backslash keeps its closing quote.
        {TemplateStyle::Verb, "%W", {"D:\\"}, "\"D:\\\\\""},
    };
    for (const auto& c : cases) {
        TemplateValues v{c.paths, c.style == TemplateStyle::Verb && c.paths[0] == "D:\\" ? "D:\\" : "C:\\a"};
        auto r = fillTemplateArgs(c.tmpl, v, c.style, TemplateTarget::Process);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->text, c.want) << c.tmpl;
    }
    // The interpreter can't be given a double quote inside a value.
    EXPECT_FALSE(fillTemplateArgs("%1", {{"C:\\a\"b"}, ""}, TemplateStyle::Verb, TemplateTarget::Batch));
}

// A double quote (a host file system's name under Wine) or a line break would end the quotes around
// a value for cmd.exe, whatever reads the line: refused for every program, form and style, before
// any line is built.
TEST(CommandTemplateText, ValuesThatNoQuotingCarriesAreRefused) {
    const std::string bad[] = {"C:\\d\\a\" & calc & \".txt", "C:\\d\\x\"", "C:\\d\\two\r\nlines.txt"};
    const char* programs[] = {"C:\\Windows\\System32\\cmd.exe", "C:\\t\\x.exe", "C:\\t\\x.bat"};
    for (const auto& value : bad) {
        for (const char* program : programs) {
            for (const char* tmpl : {"/c \"type \"%1\"\"", "%1", "'%1'", "\"%W\""}) {
                SCOPED_TRACE(value + " | " + program + " | " + tmpl);
                auto verb = commandFromTemplate(program, tmpl, {{value}, value}, TemplateStyle::Verb);
                ASSERT_FALSE(verb) << verb->commandLine;
                EXPECT_EQ(verb.error().message().rfind("名称含有双引号、换行或空字符，无法安全放入命令行", 0), 0u)
                    << verb.error().message();
                auto openWith = commandFromTemplate(program, tmpl, {{"C:\\ok.txt", value}, "C:\\"}, TemplateStyle::OpenWith);
                EXPECT_FALSE(openWith) << openWith->commandLine;
            }
        }
        EXPECT_FALSE(fillTemplateArgs("%1", {{value}, ""}, TemplateStyle::Verb, TemplateTarget::Process));
        EXPECT_FALSE(checkCommandLineValue(value));
    }
    EXPECT_TRUE(checkCommandLineValue("C:\\d\\it's 100% & ^.txt"));
}

TEST(CommandTemplateText, ProgramPathsWithBlanksAreQuoted) {
    auto cmd = commandFromTemplate("C:\\Program Files\\x\\x.exe", "%1", {{"C:\\a.txt"}, "C:\\"}, TemplateStyle::Verb);
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->commandLine, "\"C:\\Program Files\\x\\x.exe\" \"C:\\a.txt\"");
    EXPECT_TRUE(cmd->application.empty());
    auto bat = commandFromTemplate("\"C:\\t\\x.BAT\"", "", {{}, ""}, TemplateStyle::Verb);
    ASSERT_TRUE(bat);
    EXPECT_TRUE(iequalsAscii(bat->application, systemProgramPath("cmd.exe")));
}

}  // namespace
