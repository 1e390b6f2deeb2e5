/*
 * Runs the crasher fixture as a child process in a sandbox and checks from outside what it leaves
 * behind: its exit code, its output and the crash log. The argument picks how the child dies or
 * recovers. Together the tests cover the report's text and its appending, the accuracy of the
 * fault's module and offset, a fault that is caught, and a start without a usable crash file.
 */
#include <gtest/gtest.h>

#include <regex>

#include "tests/app/diag_sandbox.h"

using namespace tarvok;
using test::DiagSandbox;

namespace {

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

// Frame lines of the report's stack that lie in the fixture's own executable.
size_t framesInFixture(const std::string& report) {
    // Matching ignores case because the path and the hexadecimal digits may be written in either.
    const std::regex frame(R"(  #\d+ .*\\crasher\.exe\+0x[0-9A-F]+)", std::regex::icase);
    return std::distance(std::sregex_iterator(report.begin(), report.end(), frame), std::sregex_iterator());
}

}  // namespace

TEST(CrashOutput, EachKindOfDeathAppendsAReport) {
    struct Case {
        const char* mode;
        unsigned long exitCode;
        const char* what;  // the report's second line
    };
    // An unhandled exception ends the process with the exception's own code, while std::terminate
    // and abort() end in the C runtime's exit code 3.
    const Case cases[] = {
        {"null-write", 0xC0000005, "exception 0xC0000005 access violation (writing address 0x0000000000000000) at 0x"},
        {"noexcept-throw", 3, "std::terminate: uncaught std::runtime_error: crasher: thrown through noexcept"},
        {"uncaught-throw", 3, "std::terminate: uncaught std::logic_error: crasher: nobody catches this"},
        {"abort", 3, "abort() called"},
        {"stack-overflow", 0xC00000FD, "exception 0xC00000FD stack overflow at 0x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        DiagSandbox box("crasher");
        ASSERT_TRUE(box.ok());
        std::string first;
        // Both runs share one sandbox and so one log: after run 2 each text must occur twice, and
        // the first report must still be the unchanged start of the file.
        for (int run = 1; run <= 2; ++run) {
            auto r = box.run({c.mode});
            EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
            EXPECT_EQ(r.out.rfind("installed", 0), 0u) << r.out;
            auto report = readFile(box.log("tarvok_crash.log"));
            ASSERT_TRUE(report);
            EXPECT_EQ(countOf(*report, "==== crash "), size_t(run)) << *report;
            EXPECT_EQ(countOf(*report, c.what), size_t(run)) << *report;
            if (run == 1) first = *report;
            else EXPECT_EQ(report->substr(0, first.size()), first) << "the second crash must append";
        }
        EXPECT_GE(framesInFixture(first), 2u) << "the walk should pass through the fixture's frames:\n" << first;
        EXPECT_TRUE(std::regex_search(first, std::regex(R"(==== crash \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} pid \d+ thread \d+\n)")))
            << first;
        // The last five characters are the closing rule and its newline, so a report cut short
        // would fail here.
        EXPECT_EQ(first.substr(first.size() - 5), "====\n");
    }
}

TEST(CrashOutput, FaultModuleAndOffsetPointIntoTheFaultingFunction) {
    DiagSandbox box("crasher");
    ASSERT_TRUE(box.ok());
    auto r = box.run({"null-write"});
    ASSERT_EQ(r.exitCode, 0xC0000005u);
    std::smatch fn, at, top;
    ASSERT_TRUE(std::regex_search(r.out, fn, std::regex("write-null-offset 0x([0-9a-f]+)")));
    auto report = readFile(box.log("tarvok_crash.log"));
    ASSERT_TRUE(report);
    ASSERT_TRUE(std::regex_search(*report, at, std::regex(R"(\nmodule (.*)\+0x([0-9A-F]+)\n)"))) << *report;
    EXPECT_TRUE(CompareStringOrdinal(toWide(at[1].str()).c_str(), -1, toWide(box.exe()).c_str(), -1, TRUE) == CSTR_EQUAL)
        << at[1];
    const unsigned long long fnOffset = std::stoull(fn[1].str(), nullptr, 16);
    const unsigned long long faultOffset = std::stoull(at[2].str(), nullptr, 16);
    EXPECT_GE(faultOffset, fnOffset);
    // If the fixture prints 0x1450 for the function, the fault must lie from 0x1450 to 0x148F.
    EXPECT_LT(faultOffset, fnOffset + 64) << "the fault lies in the few bytes of writeNull";
    // The first frame of the stack is the fault itself.
    ASSERT_TRUE(std::regex_search(*report, top, std::regex(R"(stack:\n  #0 .*\+0x([0-9A-F]+)\n)")));
    // The offsets are compared as text, so the stack's first frame must write the address just as
    // the module line does.
    EXPECT_EQ(top[1].str(), at[2].str());
}

TEST(CrashOutput, FaultCaughtByTheGuardLeavesNoReport) {
    DiagSandbox box("crasher");
    ASSERT_TRUE(box.ok());
    auto r = box.run({"guarded-recover"});
    EXPECT_EQ(r.exitCode, 0u) << r.out << r.err;
    EXPECT_NE(r.out.find("guarded call returned 0xDEAD0001"), std::string::npos) << r.out;
    // The log is expected to exist and be empty; the fallback text makes an absent file fail the
    // comparison.
    EXPECT_EQ(readFile(box.log("tarvok_crash.log")).value_or("missing"), "");
}

TEST(CrashOutput, WithoutACrashFileNothingIsInstalled) {
    DiagSandbox box("crasher");
    ASSERT_TRUE(box.ok());
    // A plain file takes the temporary folder's path, so no crash file can be created below it.
    ASSERT_TRUE(writeFileAtomic(box.tmp(), "not a folder"));
    auto r = box.run({"null-write"});
    EXPECT_NE(r.out.find("not-installed"), std::string::npos) << r.out;
    EXPECT_EQ(r.exitCode, 0xC0000005u) << "the process still dies of its fault";
    EXPECT_EQ(readFile(box.tmp()).value_or(""), "not a folder");
}
