// The isolated probe child, run as the real program with the fixture extension registered: what
// it answers, and that a hanging or crashing handler costs only its own child.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <future>
#include <set>
#include <thread>
#include <regex>

#include "base/base64.h"
#include "base/diag_windows.h"
#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "menus/comprobe_isolated_windows.h"
#include "tests/fixtures/ctxext/ctxext_fixture.h"
#include "tests/fixtures/ctxext/ctxext_registration.h"
#include "tests/menus/com_log_support.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace tarvok::test;

namespace {

class ComProbe : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(writeFileAtomic(file, "x").has_value()); }
    IsolatedComProbe probe{tarvokExe()};
    ScratchDir dir{"probe"};
    std::string file = dir.file("文档 甲.txt");
};

// The process ids that entered the fixture's menu query, from its query log.
std::vector<DWORD> queryPids(const std::string& log) {
    std::vector<DWORD> pids;
    const std::string text = readText(log);
    static const std::regex line("query pid=(\\d+)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
        pids.push_back(DWORD(std::stoul((*it)[1])));
    return pids;
}

bool processGone(DWORD pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return true;
    const bool gone = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return gone;
}

std::string request(const std::string& json) { return encodeBase64(json); }

// The program as a child started ahead of its request ("--comprobe -"), given `input` on its
// standard input (written on a thread of its own: the child may stop reading early).
ProcessResult runWithInput(const std::string& input) {
    ProcessResult r;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    UniqueFile inRead, inWrite, outRead, outWrite;
    if (!CreatePipe(inRead.put(), inWrite.put(), &sa, 0) || !CreatePipe(outRead.put(), outWrite.put(), &sa, 0)) return r;
    SetHandleInformation(inWrite.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
    std::wstring cmd = toWide(buildCommandLine({tarvokExe(), "--comprobe", "-"}));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead.get();
    si.hStdOutput = outWrite.get();
    si.hStdError = outWrite.get();
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(toWide(tarvokExe()).c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi)) {
        r.exitCode = 0xFFFFFFFF;
        return r;
    }
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    inRead.reset();
    outWrite.reset();
    std::thread writer([&, in = std::move(inWrite)]() mutable {
        DWORD put = 0;
        for (size_t off = 0; off < input.size(); off += put)
            if (!WriteFile(in.get(), input.data() + off, DWORD(input.size() - off), &put, nullptr) || !put) break;
    });
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(outRead.get(), buf, sizeof buf, &got, nullptr) && got) r.out.append(buf, got);
    writer.join();
    WaitForSingleObject(process.get(), 30000);
    GetExitCodeProcess(process.get(), &r.exitCode);
    return r;
}

// The running processes of the program that this process started.
std::set<DWORD> programChildren() {
    std::set<DWORD> pids;
    UniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL more = snap && Process32FirstW(snap.get(), &e); more; more = Process32NextW(snap.get(), &e))
        if (e.th32ParentProcessID == GetCurrentProcessId() && iequalsAscii(toUtf8(e.szExeFile), baseName(tarvokExe())))
            pids.insert(e.th32ProcessID);
    return pids;
}

// Waits (up to a minute) for a child of the program that is not in `besides`.
std::set<DWORD> waitForChildBesides(const std::set<DWORD>& besides) {
    for (ULONGLONG until = GetTickCount64() + 60000; GetTickCount64() < until; Sleep(20)) {
        auto now = programChildren();
        for (DWORD pid : now)
            if (!besides.count(pid)) return now;
    }
    return {};
}

}  // namespace

TEST(ComProbeRequest, RequestTextKeepsItsKeyOrder) {
    ComProbeRequest r;
    r.mode = "invoke";
    r.path = "C:\\a.txt";
    r.clsid = "{X}";
    r.idx = 3;
    r.labels = {"甲", "乙"};
    r.ownerHwnd = 66;
    EXPECT_EQ(comProbeRequestJson(r),
              R"({"mode":"invoke","classes":null,"path":"C:\\a.txt","clsid":"{X}","idx":3,"labels":["甲","乙"],"ownerHwnd":66})");
    ComProbeRequest e;
    e.mode = "enum";
    e.classes = std::vector<std::string>{"*"};
    e.path = "C:\\b";
    EXPECT_EQ(comProbeRequestJson(e), R"({"mode":"enum","classes":["*"],"path":"C:\\b","clsid":"","idx":0})");
}

// Requests that are not Base64, not a request object or of an unknown mode: exit code 2, silent.
TEST_F(ComProbe, BadRequestsExitWithTwoAndPrintNothing) {
    const std::string bad[] = {
        "%%%not-base64",
        request(R"({"mode":"Enum","classes":["*"],"path":"C:\\x","clsid":"","idx":0})"),
        request(R"(["enum"])"),
        request(R"({"mode":"enum","classes":"*","path":"C:\\x"})"),
        request("{"),
    };
    for (const auto& arg : bad) {
        auto r = runTarvok({"--comprobe", arg}, 30000);
        EXPECT_EQ(r.exitCode, 2u) << arg;
        EXPECT_EQ(r.out, "") << arg;
        EXPECT_EQ(r.err, "") << arg;
    }
}

// A child started ahead reads its request, the same Base64 text, as the first line of its standard
// input and answers as one given it on its command line; anything else there is a bad request.
TEST_F(ComProbe, ChildStartedAheadTakesItsRequestFromItsInput) {
    ComProbeRequest req;
    req.mode = "enum";
    req.classes = std::vector<std::string>{"TarvokNoSuchClass"};
    req.path = file;
    const std::string good = encodeComProbeRequest(req);
    struct Case {
        std::string input;
        unsigned long exitCode;
        std::string out;
    };
    const Case cases[] = {
        {good + "\n", 0, "[]\n"},
        {good + "\r\nnot read\n", 0, "[]\n"},
        {good, 0, "[]\n"},                                    // the input's end ends the line too
        {"", 2, ""},                                          // ended before any request
        {"%%%not-base64\n", 2, ""},
        {std::string(2u << 20, 'A') + "\n", 2, ""},           // past the line's limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 40));
        auto r = runWithInput(c.input);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        EXPECT_EQ(r.out, c.out);
    }
}

// After a listing is asked for, a child is ready before the next one: the handler's menu query
// runs in that child, which existed before the call, and a fresh one is ready after it.
TEST_F(ComProbe, ListingGoesToTheChildStartedAheadWhichIsThenReplaced) {
    CtxExtRegistration reg({.classes = {"TarvokProbeAhead"}});
    const std::string log = dir.file("query.log");
    reg.set(ctxext::kValQueryLog, log);
    probe.prepare();
    const std::set<DWORD> before = waitForChildBesides({});
    ASSERT_FALSE(before.empty()) << "no child was started ahead";

    auto items = probe.list({"TarvokProbeAhead"}, file);
    ASSERT_TRUE(items.has_value()) << items.error().message();
    EXPECT_EQ(items->size(), 2u);
    const auto pids = queryPids(log);
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(before.count(pids[0])) << "the query ran in a child started for the call";
    EXPECT_TRUE(processGone(pids[0])) << "a child serves one request";
    const auto after = waitForChildBesides(before);
    EXPECT_FALSE(after.empty()) << "no replacement was started";
}

// An owner that is gone ends the child it started ahead: no probe child outlives its owner.
TEST_F(ComProbe, ChildStartedAheadEndsWithItsOwner) {
    const std::set<DWORD> others = programChildren();
    std::vector<UniqueHandle> ahead;
    {
        IsolatedComProbe own(tarvokExe());
        own.prepare();
        for (DWORD pid : waitForChildBesides(others))
            if (!others.count(pid)) ahead.emplace_back(OpenProcess(SYNCHRONIZE, FALSE, pid));
        ASSERT_FALSE(ahead.empty()) << "no child was started ahead";
    }
    for (const auto& child : ahead) EXPECT_EQ(WaitForSingleObject(child.get(), 10000), WAIT_OBJECT_0);
}

// Classes without handlers: "[]" and exit code 0; the parent answers an empty list.
TEST_F(ComProbe, NothingFoundIsAnEmptyArray) {
    auto r = runTarvok({"--comprobe", request(R"({"mode":"enum","classes":["TarvokNoSuchClass"],"path":")" +
                                              [&] {
                                                  std::string p;
                                                  for (char c : file) p += c == '\\' ? std::string("\\\\") : std::string(1, c);
                                                  return p;
                                              }() + R"(","clsid":"","idx":0})")},
                       30000);
    EXPECT_EQ(r.exitCode, 0u) << r.err;
    EXPECT_EQ(r.out, "[]\n");
    auto items = probe.list({"TarvokNoSuchClass"}, file);
    ASSERT_TRUE(items.has_value()) << items.error().message();
    EXPECT_TRUE(items->empty());
    EXPECT_EQ(probe.list({}, file).error().message(), "参数为空");
    EXPECT_EQ(probe.list({"*"}, "").error().message(), "参数为空");
}

// The child lists the fixture's items with their handler, icon and lazily filled submenu.
TEST_F(ComProbe, ChildListsTheHandlersItems) {
    CtxExtRegistration reg({.classes = {"TarvokProbeList"}});
    auto items = probe.list({"TarvokProbeList"}, file);
    ASSERT_TRUE(items.has_value()) << items.error().message();
    ASSERT_EQ(items->size(), 2u);
    const auto& mark = (*items)[0];
    EXPECT_EQ(mark.label, ctxext::kDefaultLabel);
    EXPECT_EQ(mark.clsid, reg.clsid());
    EXPECT_EQ(mark.cmdId, 1u + ctxext::kOffMark);
    EXPECT_FALSE(mark.icon.empty());
    EXPECT_FALSE(mark.flat);
    const auto& sub = (*items)[1];
    ASSERT_EQ(sub.children.size(), 2u);
    EXPECT_EQ(sub.children[1].label, ctxext::kChild2Label);
    EXPECT_EQ(sub.children[1].cmdId, 1u + ctxext::kOffChild2);
    EXPECT_EQ(sub.children[1].clsid, reg.clsid());
}

// A handler that never returns from its menu query: the child is killed at the limit and the call
// fails with the time-out; meanwhile another probe runs to its end undisturbed, and the next
// probe after it works.
TEST_F(ComProbe, HangingHandlerIsKilledAtTheLimitAndBlocksNothing) {
    CtxExtRegistration hung({.classes = {"TarvokProbeHang"}});
    const std::string log = dir.file("query.log");
    hung.set(ctxext::kValHangIn, "query");
    hung.set(ctxext::kValQueryLog, log);
    CtxExtRegistration good({.classes = {"TarvokProbeGood"}});

    auto pending = std::async(std::launch::async, [&] { return probe.list({"TarvokProbeHang"}, file); });
    auto meanwhile = probe.list({"TarvokProbeGood"}, file);
    ASSERT_TRUE(meanwhile.has_value()) << meanwhile.error().message();
    EXPECT_EQ(meanwhile->size(), 2u);
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);  // still hanging

    auto hungResult = pending.get();
    ASSERT_FALSE(hungResult.has_value());
    EXPECT_EQ(hungResult.error().message(), "COM 枚举子进程超时（第三方处理器卡住，已隔离）");
    const auto pids = queryPids(log);
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(processGone(pids[0]));

    auto after = probe.list({"TarvokProbeGood"}, file);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->size(), 2u);
}

// A handler that crashes its child after writing 5000 bytes to standard error: the call fails
// with the crash message and the command log keeps "…" and the tail of standard error.
TEST_F(ComProbe, CrashingHandlerIsReportedWithTheTailOfItsStderr) {
    CtxExtRegistration reg({.classes = {"TarvokProbeCrash"}});
    reg.set(ctxext::kValCrashIn, "query");
    reg.set(ctxext::kValCrashKind, "raise");
    reg.setDword(ctxext::kValStderrBytes, 5000);
    auto r = probe.list({"TarvokProbeCrash"}, file);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message().starts_with("COM 枚举子进程异常退出（第三方处理器崩溃，已隔离）: "))
        << r.error().message();
    const std::string logText = commandLog();
    const size_t at = logText.rfind("  [comprobe] 子进程 stderr 尾部: …");
    ASSERT_NE(at, std::string::npos);
    const size_t lineEnd = logText.find("TAIL-END", at);
    ASSERT_NE(lineEnd, std::string::npos);
    const size_t tailStart = at + std::string("  [comprobe] 子进程 stderr 尾部: …").size();
    EXPECT_EQ(lineEnd + 8 - tailStart, 2000u);
}

TEST(ComProbeTail, CutsOnACharacterBoundary) {
    EXPECT_EQ(comProbeStderrTail("  short \n"), "short");
    const std::string ascii = std::string(3000, 'a') + "END";
    EXPECT_EQ(comProbeStderrTail(ascii), "…" + ascii.substr(ascii.size() - 2000));
    // "汉" is three bytes: a cut inside it moves past its continuation bytes.
    std::string cjk;
    while (cjk.size() < 4000) cjk += "汉";
    const std::string tail = comProbeStderrTail(cjk);
    EXPECT_TRUE(tail.starts_with("…汉"));
    EXPECT_LE(tail.size() - std::string("…").size(), 2000u);
    EXPECT_GE(tail.size() - std::string("…").size(), 1997u);
}

// Running items in the child: the command of the fixture writes its marker for the selection;
// a label path leads to the current identifier; stale, faulting and refused commands are errors.
TEST_F(ComProbe, InvokedItemsRunInTheChild) {
    CtxExtRegistration reg({.classes = {"TarvokProbeRun"}});
    const std::string marker = dir.file("marker.txt");
    reg.set(ctxext::kValMarker, marker);

    // Listed identifier 9 is stale; the label path finds the command at 1.
    const std::string hit = "标签定位命中 [" + std::string(ctxext::kDefaultLabel) + "] → wID=1（缓存 idx=9）";
    const size_t hitsBefore = count(commandLog(), hit);
    ASSERT_TRUE(probe.invoke(reg.clsid(), file, 9, {ctxext::kDefaultLabel}).has_value());
    EXPECT_EQ(readText(marker), "verb=ctxmark\npath=" + file + "\nfolder=" + dir.path() + "\noffset=0\n");
    EXPECT_EQ(count(commandLog(), hit), hitsBefore + 1);

    // A submenu that fills only when opened is not filled for the search: the listed id is used.
    DeleteFileW(toWide(marker).c_str());
    ASSERT_TRUE(probe.invoke(reg.clsid(), file, 1 + ctxext::kOffChild1,
                               {ctxext::kDefaultSubLabel, ctxext::kChild1Label})
                    .has_value());
    EXPECT_EQ(readText(marker), "verb=ctxchild1\npath=" + file + "\nfolder=" + dir.path() + "\noffset=1\n");

    EXPECT_EQ(probe.invoke(reg.clsid(), file, 0, {"没有这一项"}).error().message(), "系统菜单项已失效，请重试");
    EXPECT_EQ(probe.invoke("", file, 0, {}).error().message(), "系统菜单项已失效，请重试");
    EXPECT_EQ(probe.invoke("zzz", file, 1, {}).error().message(), "处理器 CLSID 无效");
    EXPECT_EQ(probe.invoke(reg.clsid(), "  ", 1, {}).error().message(), "路径为空");

    reg.setDword(ctxext::kValInvokeHr, 1);  // S_FALSE counts as done
    EXPECT_TRUE(probe.invoke(reg.clsid(), file, 1, {}).has_value());
    reg.setDword(ctxext::kValInvokeHr, 0x80004005);
    EXPECT_EQ(probe.invoke(reg.clsid(), file, 1, {}).error().message(), "InvokeCommand 失败 (hr=0x80004005)");
    reg.set(ctxext::kValCrashIn, "invoke");  // an access violation: caught by the guard in the child
    EXPECT_EQ(probe.invoke(reg.clsid(), file, 1, {}).error().message(), "系统菜单项执行异常（受限环境）");
    reg.set(ctxext::kValCrashKind, "raise");  // beyond the guard: the child dies, the caller goes on
    auto dead = probe.invoke(reg.clsid(), file, 1, {});
    ASSERT_FALSE(dead.has_value());
    EXPECT_FALSE(dead.error().message().empty());
}

// A handler that answers identifiers outside its range: listing still works, and the item past
// the range cannot be run.
TEST_F(ComProbe, BadIndicesAreContained) {
    CtxExtRegistration reg({.classes = {"TarvokProbeBad"}});
    reg.setDword(ctxext::kValBadIndices, 1);
    auto items = probe.list({"TarvokProbeBad"}, file);
    ASSERT_TRUE(items.has_value()) << items.error().message();
    const ComProbeItem* bad = nullptr;
    for (const auto& i : *items)
        if (i.label == ctxext::kBadIndexLabel) bad = &i;
    ASSERT_NE(bad, nullptr);
    EXPECT_GT(bad->cmdId, 32766u);
    EXPECT_EQ(probe.invoke(reg.clsid(), file, bad->cmdId, {}).error().message(), "系统菜单项已失效，请重试");
    EXPECT_EQ(probe.invoke(reg.clsid(), file, bad->cmdId, {ctxext::kBadIndexLabel}).error().message(),
              "系统菜单项已失效，请重试");
}
