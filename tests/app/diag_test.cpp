/*
 * Tests the log writers in two ways: through a helper program copied into a DiagSandbox, whose
 * files are read back once it has exited, and through direct calls in this process, whose lines
 * land in the log under diagTmpDir(). A sandbox starts without a tmp folder, so its tests can
 * demand exact contents. The direct tests search a log that may already hold other lines, so they
 * look for a marker of their own.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "base/diag_windows.h"
#include "app/file_service.h"
#include "tests/app/diag_sandbox.h"

using namespace tarvok;
using test::DiagSandbox;
using test::splitLines;

namespace {

// "MM-DD HH:MM:SS.mmm | text" and "HH:MM:SS.mmm main: text", with the fields in range.
const char* kClock = R"(([01]\d|2[0-3]):[0-5]\d:[0-5]\d\.\d{3})";
// The hour inside kClock is a capture group too, so the text is group 4 here but group 2 in
// kTimeOnly. The tests therefore take the last group, m[m.size() - 1], which fits both.
const std::regex kStamped(std::string(R"(^(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01]) )") + kClock + R"( \| (.*)$)");
const std::regex kTimeOnly(std::string("^") + kClock + " main: (.*)$");

const std::string kPad(200, 'x');

// Ignores case but compares the paths as written: nothing resolves "..", a trailing separator or a
// short name.
bool sameFolder(const std::string& a, const std::string& b) {
    return CompareStringOrdinal(toWide(a).c_str(), -1, toWide(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

TEST(DiagLogs, EachWriterCreatesTheFolderAndWritesItsLineFormat) {
    struct Case {
        const char* kind;
        const char* file;
        const std::regex* format;
    };
    for (const Case& c : {Case{"props", "cv_diag.log", &kStamped}, Case{"cmd", "cv_cmd_diag.log", &kStamped},
                          Case{"win", "cv_diag.log", &kTimeOnly}}) {
        SCOPED_TRACE(c.kind);
        DiagSandbox box("logspam");
        ASSERT_TRUE(box.ok());
        // Without this check, finding the folder after the run would not prove that the helper
        // created it.
        ASSERT_FALSE(pathExists(box.tmp()));
        auto r = box.run({c.kind, "2", "T"});
        ASSERT_EQ(r.exitCode, 0u) << r.err;
        EXPECT_TRUE(sameFolder(trim(r.out), box.tmp())) << r.out;
        ASSERT_TRUE(isDirectory(box.tmp()));
        auto text = readFile(box.log(c.file));
        ASSERT_TRUE(text) << c.file;
        ASSERT_FALSE(text->empty());
        EXPECT_EQ(text->back(), '\n');
        auto lines = splitLines(*text);
        ASSERT_EQ(lines.size(), 2u) << *text;
        for (int i = 0; i < 2; ++i) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(lines[i], m, *c.format)) << lines[i];
            EXPECT_EQ(m[m.size() - 1].str(), "[spam] T " + std::to_string(i) + " " + kPad);
        }
        // Each writer keeps to its own file.
        const char* other = std::string(c.file) == "cv_diag.log" ? "cv_cmd_diag.log" : "cv_diag.log";
        EXPECT_FALSE(pathExists(box.log(other)));
    }
}

TEST(DiagLogs, PageTraceArrivesWithFrontEndPrefix) {
    auto table = makeFileServiceTable();
    bindDiagMethods(table, LogDiag);
    const auto* method = table.byQualifiedName(table.prefix() + "LogDiag");
    ASSERT_NE(method, nullptr);
    // The process id and tick count keep lines left by earlier runs from being counted as this
    // one.
    const std::string marker = "hello " + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
    auto result = (*method)(webshell::Json::array({marker}));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->is_null());

    auto text = readFile(joinPath(diagTmpDir(), "cv_diag.log"));
    ASSERT_TRUE(text);
    int found = 0;
    for (const auto& line : splitLines(*text)) {
        if (line.find(marker) == std::string::npos) continue;
        ++found;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, kStamped)) << line;
        EXPECT_EQ(m[m.size() - 1].str(), "FE " + marker);
    }
    // Exactly one, so a message logged twice fails as well as a lost one.
    EXPECT_EQ(found, 1);
}

TEST(DiagLogs, TwoProcessesAppendingTogetherLeaveWholeLines) {
    DiagSandbox box("logspam");
    ASSERT_TRUE(box.ok());
    constexpr int kLines = 400;
    // The events exist under their names before either helper starts. They are manual-reset
    // because one SetEvent on "go" has to release two processes.
    const std::string gate = "Local\\tarvok-logspam-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(GetTickCount64());
    UniqueHandle readyA(CreateEventW(nullptr, TRUE, FALSE, toWide(gate + ".ready.A").c_str()));
    UniqueHandle readyB(CreateEventW(nullptr, TRUE, FALSE, toWide(gate + ".ready.B").c_str()));
    UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, toWide(gate + ".go").c_str()));
    ASSERT_TRUE(readyA && readyB && go);

    test::ProcessResult a, b;
    std::thread runA([&] { a = box.run({"props", std::to_string(kLines), "A", gate}); });
    std::thread runB([&] { b = box.run({"props", std::to_string(kLines), "B", gate}); });
    HANDLE ready[] = {readyA.get(), readyB.get()};
    // The outcome is only stored here. Asserting now would leave the test with two joinable
    // threads, whose destructors end the program, and "go" must be set even after a timeout so
    // that a waiting helper can finish.
    const DWORD waited = WaitForMultipleObjects(2, ready, TRUE, 60000);
    SetEvent(go.get());
    runA.join();
    runB.join();
    ASSERT_EQ(waited, WAIT_OBJECT_0);
    ASSERT_EQ(a.exitCode, 0u) << a.err;
    ASSERT_EQ(b.exitCode, 0u) << b.err;

    auto text = readFile(box.log("cv_diag.log"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->back(), '\n');
    const std::regex body(R"(\[spam\] ([AB]) (\d+) (x*))");
    std::set<int> seen[2];
    size_t whole = 0;
    for (const auto& line : splitLines(*text)) {
        std::smatch m, n;
        if (!std::regex_match(line, m, kStamped)) {
            ADD_FAILURE() << "torn line: " << line.substr(0, 120);
            continue;
        }
        const std::string t = m[m.size() - 1].str();
        // 200 is the length of kPad; a shorter or longer run of x means that two lines were mixed.
        if (!std::regex_match(t, n, body) || n[3].length() != 200) {
            ADD_FAILURE() << "torn text: " << t.substr(0, 120);
            continue;
        }
        // The comparison serves as the index: false (0) for tag A, true (1) for B.
        seen[n[1].str() == "B"].insert(std::stoi(n[2].str()));
        ++whole;
    }
    EXPECT_EQ(whole, 2u * kLines);
    EXPECT_EQ(seen[0].size(), size_t(kLines));
    EXPECT_EQ(seen[1].size(), size_t(kLines));
}

TEST(DiagLogs, BlockedFolderLosesTheLinesQuietly) {
    DiagSandbox box("logspam");
    ASSERT_TRUE(box.ok());
    // A file where the folder should be: the folder can't be created, no log can be opened.
    ASSERT_TRUE(writeFileAtomic(box.tmp(), "not a folder"));
    for (const char* kind : {"props", "cmd", "win"}) {
        auto r = box.run({kind, "3", "T"});
        EXPECT_EQ(r.exitCode, 0u) << kind << ": " << r.err;
    }
    EXPECT_FALSE(isDirectory(box.tmp()));
    EXPECT_EQ(readFile(box.tmp()).value_or(""), "not a folder");
}

TEST(DiagLogs, BadPrintfFormatIsLoggedAsItStands) {
    // A format whose verbs don't fit the values must neither throw nor vanish.
    const std::string marker = "[test] bad format " + std::to_string(GetTickCount64()) + " %d %s";
    // The one value could fill %d but leaves nothing for %s. The line expected below has both
    // verbs unfilled, so a half-formatted text fails too.
    EXPECT_NO_THROW(winDiag(marker.c_str(), 1));
    auto text = readFile(joinPath(diagTmpDir(), "cv_diag.log"));
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(" main: " + marker + "\n"), std::string::npos);
}
