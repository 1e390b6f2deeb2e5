#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <malloc.h>
#include <regex>
#include <thread>

#include "app/hangwatch_windows.h"
#include "base/diag_windows.h"
#include "base/files.h"
#include "base/handles.h"
#include "base/own_thread.h"
#include "base/paths.h"
#include "base/text.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace std::chrono;

namespace {

constexpr UINT kBlock = WM_APP + 1;

HANDLE releaseEvent = nullptr;  // manual reset: set while the window may answer

// Where the window's thread sits while it hangs; its address is looked for in the dump.
__attribute__((noinline)) void blockUntilReleased() {
    WaitForSingleObject(releaseEvent, INFINITE);
    asm volatile("");
}

LRESULT CALLBACK testWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kBlock) {
        blockUntilReleased();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// A top-level window on a thread of its own with a message loop, standing in for the main
// window; block() makes that thread stop taking messages until release().
class UiThread {
public:
    UiThread() {
        releaseEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        std::promise<HWND> made;
        auto ready = made.get_future();
        thread_ = std::thread([&made] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = testWndProc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"TarvokHangTestWindow";
            RegisterClassW(&wc);
            HWND h = CreateWindowExW(0, wc.lpszClassName, L"hang test", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                     wc.hInstance, nullptr);
            made.set_value(h);
            MSG m;
            while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
        });
        hwnd_ = ready.get();
    }
    ~UiThread() {
        release();
        PostMessageW(hwnd_, WM_QUIT, 0, 0);
        thread_.join();
        CloseHandle(releaseEvent);
    }
    HWND hwnd() const { return hwnd_; }
    void block() {
        ResetEvent(releaseEvent);
        PostMessageW(hwnd_, kBlock, 0, 0);
    }
    void release() { SetEvent(releaseEvent); }

private:
    std::thread thread_;
    HWND hwnd_ = nullptr;
};

// Waits until the watchdog's counters satisfy `ok`; false after the deadline.
template <class Pred>
bool statsReach(const hangwatch::Watchdog& watchdog, Pred ok, seconds deadline = seconds(40)) {
    for (auto end = steady_clock::now() + deadline; steady_clock::now() < end;) {
        if (ok(watchdog.stats())) return true;
        std::this_thread::yield();
        Sleep(5);  // a poll interval, not a synchronisation: the condition decides
    }
    return false;
}

// The dump files of the diagnostics folder that name `tag` as their task: path and content.
std::vector<std::pair<std::string, std::string>> dumpFilesOf(const std::string& tag) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string dir = diagTmpDir();
    WIN32_FIND_DATAW fd;
    UniqueFind find(FindFirstFileW(toWide(dir + "\\hang-*.txt").c_str(), &fd));
    if (!find) return out;
    do {
        const std::string path = dir + "\\" + toUtf8(fd.cFileName);
        const std::string text = test::readText(path);
        if (text.find("\ntask: " + tag + "\n") != std::string::npos) out.emplace_back(path, text);
    } while (FindNextFileW(find.get(), &fd));
    return out;
}

void removeDumpsOf(const std::string& tag) {
    for (const auto& [path, text] : dumpFilesOf(tag)) DeleteFileW(toWide(path).c_str());
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

}  // namespace

TEST(HangWatch, OneDumpPerHangAndASecondHangGivesASecondDump) {
    UiThread ui;
    hangwatch::Watchdog watchdog([h = ui.hwnd()] { return h; });
    const std::string tag = test::uniqueName("文件操作 copy ");
    const auto before = watchdog.stats();
    watchdog.add(tag);

    ui.block();
    ASSERT_TRUE(statsReach(watchdog, [&](const auto& s) { return s.dumps == before.dumps + 1; })) << "no dump for the first hang";
    const auto first = watchdog.stats();
    // The hang goes on for three more unanswered asks: still one dump.
    ASSERT_TRUE(statsReach(watchdog, [&](const auto& s) { return s.unanswered >= first.unanswered + 3; }));
    EXPECT_EQ(watchdog.stats().dumps, before.dumps + 1);

    ui.release();
    ASSERT_TRUE(statsReach(watchdog, [&](const auto& s) { return s.answered > first.answered; })) << "the window answers again";
    ui.block();
    ASSERT_TRUE(statsReach(watchdog, [&](const auto& s) { return s.dumps == before.dumps + 2; })) << "no dump for the second hang";
    ui.release();
    watchdog.done();

    std::vector<std::string> dumps;
    for (const auto& [path, text] : dumpFilesOf(tag)) dumps.push_back(text);
    ASSERT_EQ(dumps.size(), 2u);
    // Each dump: its head, then the hanging thread's stack first, as module and offset frames
    // through the function it hangs in.
    const auto base = reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
    const auto blockAt = reinterpret_cast<uintptr_t>(&blockUntilReleased) - base;
    for (const auto& d : dumps) {
        EXPECT_TRUE(std::regex_search(d, std::regex("^主线程卡顿 dump\ntime: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\ntask: "))) << d;
        std::smatch head;
        ASSERT_TRUE(std::regex_search(d, head, std::regex("\n\n1 个线程（主线程）: (\\d+)\n((  #\\d+ .*\n)+)"))) << d;
        EXPECT_EQ(std::stoul(head[1].str()), GetWindowThreadProcessId(ui.hwnd(), nullptr));
        const std::string frames = head[2].str();
        bool inBlocker = false;
        const std::regex frame(R"(  #\d+ (.*)\+0x([0-9A-F]+)\n)");
        for (auto it = std::sregex_iterator(frames.begin(), frames.end(), frame); it != std::sregex_iterator(); ++it) {
            const auto off = std::stoull((*it)[2].str(), nullptr, 16);
            if ((*it)[1].str().ends_with("hangwatch_test.exe") && off > blockAt && off < blockAt + 0x80) inBlocker = true;
        }
        EXPECT_TRUE(inBlocker) << "blockUntilReleased at +0x" << std::hex << blockAt << " in\n" << frames;
        EXPECT_GE(countOf(d, "个线程"), 2u) << "the other threads are there too";
    }
    const auto log = test::readText(diagTmpDir() + "\\cv_cmd_diag.log");
    EXPECT_EQ(countOf(log, "[hang] 主线程 >1500ms 未取消息（任务=" + tag + "）→ 线程栈 " + diagTmpDir() + "\\hang-"), 2u);
    removeDumpsOf(tag);
}

TEST(HangWatch, RunsWhileAnyLongTaskIsOpenAndAsksNothingWithoutAWindow) {
    hangwatch::Watchdog watchdog([] { return HWND(nullptr); });
    const auto before = watchdog.stats();
    ASSERT_FALSE(before.running);
    watchdog.add("统计容量 3 项");
    watchdog.add("文件操作 move");
    EXPECT_EQ(watchdog.currentTag(), "文件操作 move");
    ASSERT_TRUE(statsReach(watchdog, [&](const auto& s) { return s.idleTicks >= before.idleTicks + 2; }));
    watchdog.done();
    auto s = watchdog.stats();
    EXPECT_TRUE(s.running) << "one task is still open";
    EXPECT_EQ(s.loops, before.loops + 1) << "two overlapping tasks open the watchdog once";
    EXPECT_EQ(s.ticks, before.ticks) << "no window: nothing asked";
    EXPECT_EQ(s.dumps, before.dumps);
    watchdog.done();
    watchdog.done();  // without a matching add
    EXPECT_EQ(watchdog.stats().openTasks, 0);
    EXPECT_TRUE(statsReach(watchdog, [](const auto& s) { return !s.running; }));
    EXPECT_EQ(watchdog.currentTag(), "文件操作 move") << "the tag stays";
    watchdog.add("again");
    EXPECT_EQ(watchdog.stats().loops, before.loops + 2);
    watchdog.done();
}

// The dump suspends every thread but its own: one that is inside the heap at that moment holds
// the heap's lock until it resumes, so the suspended phase must not touch the heap.
TEST(HangWatch, DumpsWhileAnotherThreadKeepsTakingTheHeapLock) {
    std::atomic<bool> stop{false};
    std::atomic<long> rounds{0};
    const HANDLE heaps[] = {GetProcessHeap(), reinterpret_cast<HANDLE>(_get_heap_handle())};
    std::thread hammer([&] {
        while (!stop) {
            for (HANDLE h : heaps) {
                if (!HeapLock(h)) continue;
                for (int i = 0; i < 2000; ++i) asm volatile("");
                HeapUnlock(h);
            }
            void* p = malloc(64);
            free(p);
            ++rounds;
        }
    });
    while (rounds < 100) std::this_thread::yield();
    const std::string tag = test::uniqueName("heap ");
    for (int i = 0; i < 20; ++i) {
        auto result = std::make_shared<std::promise<std::string>>();
        auto dump = result->get_future();
        runOnOwnThread([result, tag] { result->set_value(hangwatch::dumpStacks(tag, nullptr)); });
        if (dump.wait_for(seconds(60)) != std::future_status::ready) {
            stop = true;
            hammer.detach();  // suspended for good: the process ends with the test run
            FAIL() << "the dump hangs (round " << i << ")";
        }
        const std::string path = dump.get();
        ASSERT_TRUE(path.starts_with(diagTmpDir())) << path;
        EXPECT_NE(test::readText(path).find("\ntask: " + tag + "\n"), std::string::npos);
    }
    stop = true;
    hammer.join();
    removeDumpsOf(tag);
}

// The program itself (its test build), started for a test run with its user-interface thread
// blocked twice (the test build's switch of the environment): each block leaves one dump whose
// hanging thread runs through the program's own code, named by module and offset.
TEST(HangWatch, TheProgramLeavesOneDumpPerBlockOfItsWindow) {
    test::ScratchDir run("hang-run");
    const std::string tag = "测试 卡顿";
    std::vector<std::string> earlier;
    for (const auto& [path, text] : dumpFilesOf(tag)) earlier.push_back(path);
    for (const auto& path : earlier) DeleteFileW(toWide(path).c_str());

    SetEnvironmentVariableW(L"TARVOK_URL_FILE", toWide(run.file("urls.txt")).c_str());  // no browser
    SetEnvironmentVariableW(L"TARVOK_TEST_BLOCK_UI", L"4000,4000");
    std::wstring cmd = L"\"" + toWide(test::tarvokTestBuildExe()) + L"\" " + L"\"" + toWide(run.path()) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const bool started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(L"TARVOK_URL_FILE", nullptr);
    SetEnvironmentVariableW(L"TARVOK_TEST_BLOCK_UI", nullptr);
    ASSERT_TRUE(started);
    UniqueHandle process(pi.hProcess), thread(pi.hThread);

    std::vector<std::pair<std::string, std::string>> dumps;
    for (auto end = steady_clock::now() + seconds(120); steady_clock::now() < end && dumps.size() < 2;) {
        if (WaitForSingleObject(process.get(), 100) == WAIT_OBJECT_0) break;
        dumps = dumpFilesOf(tag);
    }
    TerminateProcess(process.get(), 0);
    WaitForSingleObject(process.get(), 10000);
    ASSERT_EQ(dumps.size(), 2u) << "the program ended or wrote fewer dumps";
    for (const auto& [path, text] : dumps) {
        std::smatch ui;
        ASSERT_TRUE(std::regex_search(text, ui, std::regex("\n1 个线程（主线程）: \\d+\n((  #\\d+ .*\n)+)"))) << text;
        const std::string frames = ui[1].str();
        EXPECT_TRUE(std::regex_search(frames, std::regex(R"(  #\d+ .*\\Tarvok-test\.exe\+0x[0-9A-F]+\n)", std::regex::icase))) << frames;
        EXPECT_TRUE(std::regex_search(frames, std::regex(R"(  #\d+ .*\\kernelbase\.dll\+0x[0-9A-F]+\n)", std::regex::icase))) << frames;
        DeleteFileW(toWide(path).c_str());
    }
}
