// The single-threaded apartment worker: messages and tasks taken in turn, the two apartment kinds,
// the queue limit, and shutdown (queued work runs, the thread is joined; a stuck one is left).
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <ole2.h>

#include <atomic>
#include <future>
#include <vector>

#include "base/handles.h"
#include "base/sta_worker.h"

using namespace tarvok;

namespace {

std::atomic<int> gAppMessages{0};

LRESULT CALLBACK countingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_APP) ++gAppMessages;
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// A task that holds the worker until `release` is set; answers once it runs.
void hold(StaWorker& worker, HANDLE release) {
    UniqueHandle running(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE r = running.get();
    ASSERT_TRUE(worker.post([r, release] {
        SetEvent(r);
        WaitForSingleObject(release, INFINITE);
    }));
    ASSERT_EQ(WaitForSingleObject(r, 30000), WAIT_OBJECT_0);
}

bool threadEnded(DWORD id) {
    HANDLE h = OpenThread(SYNCHRONIZE, FALSE, id);
    if (!h) return true;
    const bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
}

}  // namespace

// With messages and tasks both waiting, each task runs after at most one more message: a queue
// that never empties does not keep the window's messages waiting.
TEST(StaWorker, TakesOneMessageBetweenTasks) {
    StaWorker worker("测试线程");
    WNDCLASSW wc{};
    wc.lpfnWndProc = countingProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TarvokStaWorkerTest";
    RegisterClassW(&wc);
    auto made = worker.run<HWND>([&]() -> Result<HWND> {
        return CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    });
    ASSERT_TRUE(made && *made);
    const HWND window = *made;

    UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    hold(worker, release.get());
    constexpr int kCount = 5;
    std::vector<int> seen;
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(PostMessageW(window, WM_APP, 0, 0));
        ASSERT_TRUE(worker.post([&seen] { seen.push_back(gAppMessages.load()); }));
    }
    SetEvent(release.get());
    auto last = worker.run<int>([]() -> Result<int> { return gAppMessages.load(); });
    ASSERT_TRUE(last);
    ASSERT_EQ(seen.size(), size_t(kCount));
    for (int i = 0; i < kCount; ++i) EXPECT_LE(seen[i], i + 1) << i;  // never all messages first
    EXPECT_GE(seen.back(), 1);                                        // nor all tasks first
    EXPECT_EQ(*last, kCount);
    (void)worker.run<bool>([&]() -> Result<bool> { return DestroyWindow(window) != FALSE; });
}

// Both kinds are single-threaded apartments; only the OLE kind has OLE set up already (a further
// OleInitialize there only counts up).
TEST(StaWorker, ApartmentKinds) {
    for (StaKind kind : {StaKind::Com, StaKind::Ole}) {
        StaWorker worker("测试线程", kind);
        auto apt = worker.run<APTTYPE>([]() -> Result<APTTYPE> {
            APTTYPE type{};
            APTTYPEQUALIFIER qualifier{};
            if (FAILED(CoGetApartmentType(&type, &qualifier))) return fail("CoGetApartmentType");
            return type;
        });
        ASSERT_TRUE(apt) << apt.error().message();
        EXPECT_TRUE(*apt == APTTYPE_STA || *apt == APTTYPE_MAINSTA) << int(*apt);  // the first one is the main one
        auto ole = worker.run<HRESULT>([]() -> Result<HRESULT> {
            const HRESULT hr = OleInitialize(nullptr);
            if (SUCCEEDED(hr)) OleUninitialize();
            return hr;
        });
        ASSERT_TRUE(ole);
        EXPECT_EQ(*ole, kind == StaKind::Ole ? S_FALSE : S_OK) << int(kind);
    }
}

TEST(StaWorker, QueueLimitAndShutdown) {
    StaWorker worker(StaWorkerOptions{"测试线程", StaKind::Com, 2});
    UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    hold(worker, release.get());
    const DWORD id = worker.threadId();
    std::atomic<int> ran{0};
    ASSERT_TRUE(worker.post([&ran] { ++ran; }));
    ASSERT_TRUE(worker.post([&ran] { ++ran; }));
    const Status full = worker.post([&ran] { ++ran; });
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message(), "测试线程忙（任务队列已满）");

    // Shutdown waits for the held task and the queued ones, then joins the thread.
    auto stopped = std::async(std::launch::async, [&] { worker.shutdown(std::chrono::minutes(2)); });
    SetEvent(release.get());
    stopped.get();
    EXPECT_EQ(ran.load(), 2);
    EXPECT_TRUE(threadEnded(id));
    EXPECT_EQ(worker.threadId(), 0u);
    EXPECT_EQ(worker.abandonedThreads(), 0);
    const Status late = worker.post([] {});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(), "测试线程已停止");
    auto refused = worker.run<int>([]() -> Result<int> { return 1; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "测试线程已停止");
}

// A task stuck past the shutdown bound costs its thread only: shutdown returns, and the thread
// ends by itself once the task does.
TEST(StaWorker, ShutdownLeavesAStuckThread) {
    auto worker = std::make_unique<StaWorker>("测试线程");
    UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    hold(*worker, release.get());
    const DWORD id = worker->threadId();
    worker->shutdown(std::chrono::milliseconds(100));
    EXPECT_EQ(worker->abandonedThreads(), 1);
    EXPECT_FALSE(threadEnded(id));
    worker.reset();
    HANDLE h = OpenThread(SYNCHRONIZE, FALSE, id);
    SetEvent(release.get());
    if (h) {
        EXPECT_EQ(WaitForSingleObject(h, 30000), WAIT_OBJECT_0);
        CloseHandle(h);
    }
}
