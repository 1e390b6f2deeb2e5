// The program's image carries no debug information; it lives in "Tarvok.exe.debug" beside it. A
// crash of the real program writes the faulting module and offset into its crash file, and the
// toolchain's addr2line reads that offset back with the debug file into the function that faulted.
//
// The program is held where it cannot end by itself (a probe child inside a handler that never
// returns from its menu query), and a thread is started in it at a function of its own with an
// argument that points nowhere: that function faults on its first read.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <future>
#include <regex>

#include "menus/comprobe_isolated_windows.h"
#include "tests/app/diag_sandbox.h"
#include "tests/fixtures/ctxext/ctxext_fixture.h"
#include "tests/fixtures/ctxext/ctxext_registration.h"
#include "tests/support/host_script.h"
#include "webshell/page_surface.h"

using namespace tarvok;
using namespace tarvok::test;

namespace {

// A host command line's one line of output (the answer file holds it).
std::string onHost(const std::string& script, const std::vector<std::string>& args, const ScratchDir& dir,
                   const std::string& name) {
    const std::string answer = dir.file(name + ".answer");
    std::vector<std::string> all = {webshell::browser::unixPath(answer)};
    all.insert(all.end(), args.begin(), args.end());
    const std::string wrapped = "out=$1; shift; { " + script + "; } > \"$out.tmp\" 2>&1; mv \"$out.tmp\" \"$out\"";
    return trim(runHostScript(wrapped, all, answer));
}

// The first "query pid=N" line of the fixture's query log, waited for on its folder's changes.
DWORD waitForQueryPid(const std::string& log) {
    UniqueFind watch(FindFirstChangeNotificationW(toWide(parentDir(log)).c_str(), FALSE,
                                                  FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE |
                                                      FILE_NOTIFY_CHANGE_LAST_WRITE));
    static const std::regex line("query pid=(\\d+)\n");
    const ULONGLONG deadline = GetTickCount64() + 60000;
    for (;;) {
        std::smatch m;
        const std::string text = readText(log);
        if (std::regex_search(text, m, line)) return DWORD(std::stoul(m[1]));
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline || !watch) return 0;
        if (WaitForSingleObject(watch.get(), DWORD(std::min<ULONGLONG>(deadline - now, 500))) == WAIT_OBJECT_0)
            FindNextChangeNotification(watch.get());
    }
}

}  // namespace

TEST(DebugFile, CrashOffsetReadsBackAsTheFaultingFunction) {
    DiagSandbox box("Tarvok");
    ASSERT_TRUE(box.ok());
    ScratchDir work("dbgfile");
    const std::string image = webshell::browser::unixPath(tarvokExe());
    const std::string debugFile = image + ".debug";

    // The image's preferred base, and where the debug file puts a function of the program: the
    // offset of that function in the loaded image is the difference of the two.
    const std::string layout = onHost(
        "\"$1\" -p \"$3\" | awk '$1 == \"ImageBase\" { print $2 }'; "
        "\"$2\" -C \"$4\" | awk '/ T tarvok::iequalsAscii\\(/ { print $1; exit }'",
        {TOOL_OBJDUMP, TOOL_NM, image, debugFile}, work, "layout");
    std::smatch lm;
    ASSERT_TRUE(std::regex_match(layout, lm, std::regex("([0-9a-fA-F]+)\n([0-9a-fA-F]+)"))) << layout;
    const unsigned long long imageBase = std::stoull(lm[1], nullptr, 16);
    const unsigned long long function = std::stoull(lm[2], nullptr, 16);
    ASSERT_GT(function, imageBase);

    // The real program as a probe child, held inside the fixture handler's menu query.
    const std::string queryLog = work.file("query.log");
    CtxExtRegistration reg({.classes = {"TarvokDebugFileHang"}});
    reg.set(ctxext::kValHangIn, "query");
    reg.set(ctxext::kValQueryLog, queryLog);
    const std::string file = work.file("held.txt");
    ASSERT_TRUE(writeFileAtomic(file, "x"));
    ComProbeRequest req;
    req.mode = "enum";
    req.classes = std::vector<std::string>{"TarvokDebugFileHang"};
    req.path = file;
    auto child = std::async(std::launch::async, [&] { return box.run({"--comprobe", encodeComProbeRequest(req)}); });
    const DWORD pid = waitForQueryPid(queryLog);
    ASSERT_NE(pid, 0u) << "the probe child never reached the handler";

    UniqueHandle process(OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                                         PROCESS_VM_READ | PROCESS_VM_WRITE,
                                     FALSE, pid));
    ASSERT_TRUE(process);
    HMODULE modules[1] = {};
    DWORD needed = 0;
    ASSERT_TRUE(EnumProcessModules(process.get(), modules, sizeof modules, &needed));  // the first is the image
    const uintptr_t start = reinterpret_cast<uintptr_t>(modules[0]) + uintptr_t(function - imageBase);
    UniqueHandle thread(CreateRemoteThread(process.get(), nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(start),
                                           reinterpret_cast<void*>(uintptr_t(0x10)), 0, nullptr));
    ASSERT_TRUE(thread);
    const ProcessResult r = child.get();
    EXPECT_EQ(r.exitCode, 0xC0000005u) << r.out << r.err;

    auto report = readFile(box.log("tarvok_crash.log"));
    ASSERT_TRUE(report);
    EXPECT_NE(report->find("exception 0xC0000005 access violation (reading address 0x0000000000000010)"),
              std::string::npos)
        << *report;
    std::smatch at;
    ASSERT_TRUE(std::regex_search(*report, at, std::regex(R"(\nmodule (.*)\+0x([0-9A-F]+)\n)"))) << *report;
    EXPECT_TRUE(CompareStringOrdinal(toWide(at[1].str()).c_str(), -1, toWide(box.exe()).c_str(), -1, TRUE) == CSTR_EQUAL)
        << at[1];

    // The log's offset is relative to where the image was loaded; addr2line wants the address the
    // debug file uses, the image's preferred base plus that offset.
    const unsigned long long offset = std::stoull(at[2].str(), nullptr, 16);
    const std::string where = onHost("\"$1\" -f -C -e \"$2\" \"$3\"",
                                     {TOOL_ADDR2LINE, debugFile, fmt::format("0x{:x}", imageBase + offset)}, work,
                                     "addr2line");
    const auto lines = splitLines(where);
    ASSERT_EQ(lines.size(), 2u) << where;
    EXPECT_TRUE(lines[0].starts_with("tarvok::iequalsAscii(")) << where;
    EXPECT_TRUE(std::regex_search(lines[1], std::regex(R"(base/text\.cpp:\d+$)"))) << where;
}
