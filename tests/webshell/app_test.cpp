// The window shell's application on real Win32 (under Wine with a private X display):
// the user-interface thread and its dispatch, timers, native windows from option records,
// the quit rule and the session end, the notification-area icon, the single instance with
// a real second process over the real pipe, and the page surface in test mode and with the
// host's real browser.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>
#include <shellapi.h>
#include <shlobj.h>

#include <sddl.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "tests/support/page_client.h"
#include "tests/support/test_support.h"
#include "webshell/application.h"
#include "webshell/page_surface.h"
#include "webshell/single_instance_windows.h"
#include "webshell/tray_windows.h"

using namespace tarvok;
using namespace tarvok::webshell;
using tarvok::test::ScratchDir;
using tarvok::test::TestMode;

namespace {

MethodTable& methods() {
    static MethodTable table("main.FileService.", {});
    return table;
}

std::unique_ptr<Application> makeApp(std::function<void(AppOptions&)> tweak = {}) {
    AppOptions o;
    o.name = "shelltest";
    o.services = &methods();
    if (tweak) tweak(o);
    auto app = Application::create(std::move(o), {"shelltest.exe"});
    if (!app) ADD_FAILURE() << app.error().message();
    return app ? std::move(*app) : nullptr;
}

// An application in test mode: its windows' launch addresses go to the file of `mode`.
std::unique_ptr<Application> makeApp(const TestMode& mode, std::function<void(AppOptions&)> tweak = {}) {
    return makeApp([&](AppOptions& o) {
        o.launchUrlFile = mode.file;
        if (tweak) tweak(o);
    });
}

// A test that waits for something ends (and fails) instead of hanging when it never comes.
void failSafe(Application& app, std::chrono::seconds after = std::chrono::seconds(60)) {
    app.setTimer(after, [&app] {
        ADD_FAILURE() << "the awaited event never came";
        app.destroy();
    });
}

struct Recorder {
    std::mutex mu;
    std::vector<WindowEvent> events;
    std::vector<std::string> dropped;
    void attach(Window* w) {
        w->on([this](WindowEvent e, const std::vector<std::string>& payload) {
            std::lock_guard lock(mu);
            events.push_back(e);
            if (e == WindowEvent::FilesDropped) dropped = payload;
        });
    }
    int count(WindowEvent e) {
        std::lock_guard lock(mu);
        return static_cast<int>(std::count(events.begin(), events.end(), e));
    }
};

}  // namespace

// ---- the user-interface thread ---------------------------------------------------------------

TEST(UiThread, DispatchRunsOnTheUiThreadWaitsAndNeverDeadlocks) {
    TestMode tm;
    auto app = makeApp(tm);
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->onUiThread());
    const DWORD ui = GetCurrentThreadId();
    DWORD ranOn = 0;
    bool sawRun = false, workerOnUi = true, innerInline = false;
    std::thread worker([&] {
        workerOnUi = app->onUiThread();
        bool ran = false;
        app->dispatchSync([&] {
            Sleep(50);  // an early return would read `ran` before this ends
            ranOn = GetCurrentThreadId();
            ran = true;
        });
        sawRun = ran;
        app->dispatchAsync([&] {
            bool inner = false;
            app->dispatchSync([&] { inner = true; });  // already on the thread: inline
            innerInline = inner;
            app->destroy();
        });
    });
    failSafe(*app);
    ASSERT_TRUE(app->run());
    worker.join();
    EXPECT_FALSE(workerOnUi);
    EXPECT_EQ(ranOn, ui);
    EXPECT_TRUE(sawRun);
    EXPECT_TRUE(innerInline);

    // The loop is over: a dispatch from another thread returns instead of waiting forever.
    bool late = false;
    std::thread after([&] { app->dispatchSync([&] { late = true; }); });
    after.join();
    EXPECT_FALSE(late);
}

TEST(UiThread, AsyncWorkRunsInTheOrderItWasQueued) {
    TestMode tm;
    auto app = makeApp(tm);
    ASSERT_TRUE(app);
    std::vector<int> seen;
    std::thread producer([&] {
        for (int i = 0; i < 500; ++i) app->dispatchAsync([&seen, i] { seen.push_back(i); });
        app->dispatchAsync([&] { app->destroy(); });
    });
    failSafe(*app);
    ASSERT_TRUE(app->run());
    producer.join();
    ASSERT_EQ(seen.size(), 500u);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(seen[i], i);
}

TEST(UiThread, TimerFiresOnceOnTheUiThreadAndACancelledOneNever) {
    TestMode tm;
    auto app = makeApp(tm);
    ASSERT_TRUE(app);
    const DWORD ui = GetCurrentThreadId();
    int fired = 0, cancelledFired = 0, crossFired = 0;
    DWORD firedOn = 0;
    uint64_t doomed = app->setTimer(std::chrono::milliseconds(1), [&] { ++cancelledFired; });
    app->cancelTimer(doomed);
    uint64_t once = app->setTimer(std::chrono::milliseconds(1), [&] {
        ++fired;
        firedOn = GetCurrentThreadId();
    });
    EXPECT_NE(once, 0u);
    EXPECT_NE(once, doomed);
    // Set and cancelled from another thread too.
    std::thread other([&] {
        uint64_t t = app->setTimer(std::chrono::milliseconds(1), [&] { ++crossFired; });
        app->cancelTimer(t);
    });
    other.join();
    // Long after the 1 ms timers were due (a repeating one would have fired again and again).
    app->setTimer(std::chrono::milliseconds(300), [&] { app->destroy(); });
    failSafe(*app);
    ASSERT_TRUE(app->run());
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(firedOn, ui);
    EXPECT_EQ(cancelledFired, 0);
    EXPECT_EQ(crossFired, 0);
}

// ---- windows from option records -------------------------------------------------------------

namespace {
COLORREF backgroundOf(HWND hwnd) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateCompatibleBitmap(screen, 16, 16);
    HGDIOBJ old = SelectObject(dc, bmp);
    SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    COLORREF c = GetPixel(dc, 4, 4);
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return c;
}
SIZE sizeOf(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return {r.right - r.left, r.bottom - r.top};
}
}  // namespace

TEST(Windows, NativeWindowFollowsItsOptions) {
    struct Case {
        const char* what;
        WindowOptions o;
    };
    std::vector<Case> cases;
    {
        WindowOptions main;  // the main window's record
        main.title = "Tarvok";
        main.frameless = true;
        main.minWidth = 900, main.minHeight = 600;
        main.width = 1280, main.height = 800;
        main.hidden = true;
        main.background = {243, 243, 243, 255};
        main.fileDrops = true;
        main.zoomControl = false;
        cases.push_back({"main", main});
    }
    {
        WindowOptions op;
        op.name = "op";
        op.title = "文件操作";
        op.resizable = false;
        op.width = 420, op.height = 260;
        op.alwaysOnTop = true;
        op.skipTaskbar = true;
        op.background = {10, 20, 30, 255};
        cases.push_back({"framed, fixed size, on top, visible", op});
    }
    {
        WindowOptions small;
        small.name = "small";
        small.title = "frameless fixed";
        small.frameless = true;
        small.resizable = false;
        small.minWidth = 300, small.minHeight = 200;
        small.width = 100, small.height = 100;  // below the minimum: the minimum wins
        small.hidden = true;
        cases.push_back({"frameless without sizing frame", small});
    }

    TestMode tm;
    auto app = makeApp(tm);
    ASSERT_TRUE(app);
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto& o = c.o;
        Window* w = app->createWindow(o);
        ASSERT_TRUE(w);
        HWND h = w->hwnd();
        ASSERT_TRUE(IsWindow(h));
        wchar_t title[256]{};
        GetWindowTextW(h, title, 256);
        EXPECT_EQ(toUtf8(title), o.title);

        LONG style = GetWindowLongW(h, GWL_STYLE), ex = GetWindowLongW(h, GWL_EXSTYLE);
        EXPECT_EQ(!!(style & WS_POPUP), o.frameless);
        EXPECT_EQ((style & WS_CAPTION) == WS_CAPTION, !o.frameless);
        EXPECT_EQ(!!(style & WS_THICKFRAME), o.resizable);
        EXPECT_EQ(!!(ex & WS_EX_TOPMOST), o.alwaysOnTop);
        EXPECT_EQ(!!(ex & WS_EX_TOOLWINDOW), o.skipTaskbar);
        EXPECT_EQ(!!(ex & WS_EX_ACCEPTFILES), o.fileDrops);

        EXPECT_EQ(!!IsWindowVisible(h), !o.hidden);
        EXPECT_EQ(w->options().title, o.title);
        EXPECT_EQ(w->isVisible(), !o.hidden);
        SIZE s = sizeOf(h);
        EXPECT_EQ(s.cx, std::max(o.width, o.minWidth));
        EXPECT_EQ(s.cy, std::max(o.height, o.minHeight));
        EXPECT_EQ(backgroundOf(h), RGB(o.background.r, o.background.g, o.background.b));

        // Smaller than the minimum, straight through the system and through the window.
        if (o.minWidth == 0) continue;  // (without one, the system keeps its own minimum for captions)
        SetWindowPos(h, nullptr, 0, 0, 50, 40, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        s = sizeOf(h);
        EXPECT_EQ(s.cx, std::max(50, o.minWidth));
        EXPECT_EQ(s.cy, std::max(40, o.minHeight));
        w->setSize(o.minWidth + 10, o.minHeight + 20);
        s = sizeOf(h);
        EXPECT_EQ(s.cx, o.minWidth + 10);
        EXPECT_EQ(s.cy, o.minHeight + 20);
        MINMAXINFO mmi{};
        SendMessageW(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
        EXPECT_EQ(mmi.ptMinTrackSize.x, o.minWidth);
        EXPECT_EQ(mmi.ptMinTrackSize.y, o.minHeight);
    }
    for (Window* w : app->windows()) {
        // A browser window can do none of these; the native window does them instead.
        auto caps = w->surfaceCapabilities();
        EXPECT_FALSE(caps.frameless || caps.alwaysOnTop || caps.hide || caps.minimise || caps.nativeDrops);
    }
    EXPECT_EQ(app->windows().size(), cases.size());
    app->destroy();
    EXPECT_TRUE(app->windows().empty());
}

TEST(Windows, EventsOfShowHideDropAndClose) {
    TestMode tm;
    auto app = makeApp(tm);
    ASSERT_TRUE(app);
    WindowOptions o;
    o.name = "plugin";
    o.title = "drops";
    o.hidden = true;
    o.fileDrops = true;
    Window* w = app->createWindow(o);
    ASSERT_TRUE(w);
    Recorder rec;
    rec.attach(w);

    std::function<void()> checks;
    failSafe(*app);
    std::thread other([&] {  // window work from another thread is carried out on the UI thread
        w->show();
        w->hide();
        app->dispatchAsync([&] { checks(); });
    });
    checks = [&] {
        EXPECT_EQ(rec.count(WindowEvent::Shown), 1);
        EXPECT_EQ(rec.count(WindowEvent::Hidden), 1);
        EXPECT_FALSE(w->isVisible());
        w->maximise();
        EXPECT_TRUE(w->isMaximised());

        // A real drop record, as the shell hands it to the window.
        std::vector<std::wstring> paths = {L"C:\\users\\测试\\a b.txt", L"D:\\data"};
        size_t chars = 1;
        for (auto& p : paths) chars += p.size() + 1;
        HGLOBAL mem = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
        auto* df = static_cast<DROPFILES*>(GlobalLock(mem));
        df->pFiles = sizeof(DROPFILES);
        df->fWide = TRUE;
        auto* dst = reinterpret_cast<wchar_t*>(reinterpret_cast<BYTE*>(df) + sizeof(DROPFILES));
        for (auto& p : paths) {
            std::copy(p.begin(), p.end(), dst);
            dst += p.size();
            *dst++ = 0;
        }
        *dst = 0;
        GlobalUnlock(mem);
        SendMessageW(w->hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(mem), 0);  // the window frees it

        w->close();  // not the main window: it closes without asking the quit hook
        app->destroy();
    };
    ASSERT_TRUE(app->run());
    other.join();
    EXPECT_EQ(rec.dropped, (std::vector<std::string>{"C:\\users\\测试\\a b.txt", "D:\\data"}));
    EXPECT_EQ(rec.count(WindowEvent::CloseRequested), 1);
    EXPECT_EQ(rec.count(WindowEvent::Closed), 1);
    EXPECT_EQ(w->hwnd(), nullptr);
    w->markHidden(false);
    EXPECT_FALSE(w->options().hidden);
}

namespace {
bool shellHasIcon(HWND hwnd) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd;
    nid.uID = TrayIcon::kIconId;
    nid.uFlags = NIF_TIP;
    wcscpy(nid.szTip, L"probe");
    return Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;  // fails for an icon the shell doesn't have
}
}  // namespace

// ---- quitting --------------------------------------------------------------------------------

TEST(Quit, HookAnsweringNoKeepsTheLoopAndYesEndsIt) {
    TestMode tm;
    std::vector<bool> answers = {false, true};
    int asked = 0;
    Application* self = nullptr;
    Window* main = nullptr;
    auto app = makeApp(tm, [&](AppOptions& o) {
        o.quitHook = [&] {
            bool yes = answers.at(asked++);
            // Like the program's hook: hide to the tray through the synchronous dispatch (inline here).
            if (!yes) self->dispatchSync([&] { main->hide(); });
            return yes;
        };
    });
    ASSERT_TRUE(app);
    self = app.get();
    WindowOptions o;
    o.title = "Tarvok";
    main = app->createWindow(o);
    ASSERT_TRUE(main && main->isVisible());
    Recorder rec;
    rec.attach(main);
    failSafe(*app);
    bool stillRunning = false;
    app->dispatchAsync([&] {
        PostMessageW(main->hwnd(), WM_CLOSE, 0, 0);  // the system close (Alt+F4, the close box)
        app->dispatchAsync([&] {
            stillRunning = asked == 1 && main->hwnd() != nullptr && !main->isVisible();
            main->close();  // the page's close goes the same way
        });
    });
    ASSERT_TRUE(app->run());
    EXPECT_TRUE(stillRunning);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(rec.count(WindowEvent::CloseRequested), 2);
    EXPECT_EQ(rec.count(WindowEvent::Closed), 1);
    EXPECT_EQ(main->hwnd(), nullptr);
}

TEST(Quit, SessionEndQuitsEvenWhenTheHookSaysNo) {
    // The session end reaches the program through any of its top-level windows: the main
    // window, or the tray's window when the main window is gone.
    for (bool viaTray : {false, true}) {
        SCOPED_TRACE(viaTray ? "tray window" : "main window");
        TestMode tm;
        int asked = 0;
        auto app = makeApp(tm, [&](AppOptions& o) {
            o.quitHook = [&] {
                ++asked;
                return false;
            };
        });
        ASSERT_TRUE(app);
        WindowOptions o;
        o.hidden = true;
        Window* main = app->createWindow(o);
        ASSERT_TRUE(main);
        auto* tray = dynamic_cast<TrayIcon*>(app->createTray({"tip", {}, {}, {}, {}}));
        ASSERT_TRUE(tray);
        HWND target = viaTray ? tray->hwnd() : main->hwnd();
        if (viaTray) {
            app->dispatchSync([&] { DestroyWindow(main->hwnd()); });
            ASSERT_EQ(main->hwnd(), nullptr);
        }
        failSafe(*app);
        bool cancelledKeptRunning = false;
        LRESULT query = 0;
        app->dispatchAsync([&] {
            query = SendMessageW(target, WM_QUERYENDSESSION, 0, 0);
            SendMessageW(target, WM_ENDSESSION, FALSE, 0);  // another program refused: no end
            app->dispatchAsync([&] {
                cancelledKeptRunning = true;
                SendMessageW(target, WM_QUERYENDSESSION, 0, 0);
                SendMessageW(target, WM_ENDSESSION, TRUE, 0);
            });
        });
        ASSERT_TRUE(app->run());
        EXPECT_TRUE(query);
        EXPECT_TRUE(cancelledKeptRunning);
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(main->hwnd(), nullptr);
        if (viaTray)
            EXPECT_FALSE(shellHasIcon(target));  // the icon left the notification area
        else
            EXPECT_FALSE(IsWindow(target));
    }
}

// ---- the notification-area icon -----------------------------------------------------------------


TEST(Tray, IconMenuAndClicks) {
    TestMode tm;
    auto app = makeApp(tm);
    ASSERT_TRUE(app);
    std::vector<std::string> calls;
    TrayOptions t;
    t.tooltip = "文件管理器";
    t.menu = {{"显示", [&] { calls.push_back("show"); }}, {"", nullptr}, {"退出", [&] { calls.push_back("quit"); }}};
    t.onLeftClick = [&] { calls.push_back("left"); };
    t.onDoubleClick = [&] { calls.push_back("double"); };
    t.onRightClick = [&] { calls.push_back("right"); };
    auto* tray = dynamic_cast<TrayIcon*>(app->createTray(t));
    ASSERT_TRUE(tray);
    EXPECT_TRUE(tray->added());
    HWND h = tray->hwnd();
    EXPECT_TRUE(shellHasIcon(h));

    SendMessageW(h, WM_COMMAND, MAKEWPARAM(TrayIcon::kFirstCommand + 2, 0), 0);
    SendMessageW(h, WM_COMMAND, MAKEWPARAM(TrayIcon::kFirstCommand + 1, 0), 0);  // the separator: nothing
    SendMessageW(h, WM_COMMAND, MAKEWPARAM(TrayIcon::kFirstCommand + 0, 0), 0);
    SendMessageW(h, WM_COMMAND, MAKEWPARAM(TrayIcon::kFirstCommand + 9, 0), 0);  // no such item
    SendMessageW(h, TrayIcon::kCallbackMessage, TrayIcon::kIconId, WM_LBUTTONUP);
    SendMessageW(h, TrayIcon::kCallbackMessage, TrayIcon::kIconId, WM_LBUTTONDBLCLK);
    SendMessageW(h, TrayIcon::kCallbackMessage, TrayIcon::kIconId, WM_RBUTTONUP);
    SendMessageW(h, TrayIcon::kCallbackMessage, TrayIcon::kIconId, WM_MOUSEMOVE);
    EXPECT_EQ(calls, (std::vector<std::string>{"quit", "show", "left", "double", "right"}));

    // The taskbar came back (explorer restarted): the icon is added again.
    SendMessageW(h, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(tray->added());
    EXPECT_TRUE(shellHasIcon(h));

    tray->remove();
    EXPECT_FALSE(shellHasIcon(h));
    SendMessageW(h, TrayIcon::kCallbackMessage, TrayIcon::kIconId, WM_LBUTTONUP);  // a late click of a removed icon
    SendMessageW(h, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);               // does not bring it back
    EXPECT_FALSE(shellHasIcon(h));
    EXPECT_EQ(calls.size(), 5u);
}

// ---- single instance -------------------------------------------------------------------------

namespace {
std::string probeExe() {
    wchar_t buf[MAX_PATH];
    GetModuleFileNameW(nullptr, buf, MAX_PATH);
    return joinPath(parentDir(toUtf8(buf)), "instance_probe.exe");
}
std::string uniqueId() { return fmt::format("com.tarvok.test.{}.{}", GetCurrentProcessId(), GetTickCount64()); }
std::string currentDir() {
    wchar_t buf[MAX_PATH * 2];
    DWORD n = GetCurrentDirectoryW(MAX_PATH * 2, buf);
    return toUtf8(std::wstring_view(buf, n));
}
}  // namespace

TEST(SingleInstance, SecondStartHandsOverExactlyItsArguments) {
    TestMode tm;
    const std::string id = uniqueId();
    std::mutex mu;
    std::vector<SecondLaunch> received;
    DWORD handOffThread = 0;
    Application* self = nullptr;
    auto app = makeApp(tm, [&](AppOptions& o) {
        o.singleInstanceId = id;
        o.onSecondLaunch = [&](const SecondLaunch& l) {
            std::lock_guard lock(mu);
            received.push_back(l);
            handOffThread = GetCurrentThreadId();
            self->dispatchAsync([&] { self->destroy(); });
        };
    });
    ASSERT_TRUE(app);
    self = app.get();

    auto sid = currentUserSid();
    ASSERT_TRUE(sid);
    std::string pipeName = singleInstancePipeName(id, *sid);

    // The pipe's DACL as the system keeps it: one entry, for the current user only.
    {
        UniqueFile pipe(CreateFileW(toWide(pipeName).c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(pipe) << GetLastError();
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_EQ(GetSecurityInfo(pipe.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &sd),
                  ERROR_SUCCESS);
        ASSERT_TRUE(dacl);
        EXPECT_EQ(dacl->AceCount, 1);
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, 0, &ace));
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        LPWSTR aceSid = nullptr;
        ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<PSID>(&allowed->SidStart), &aceSid));
        EXPECT_EQ(toUtf8(aceSid), *sid);
        LocalFree(aceSid);
        LocalFree(sd);
        // A client sending something that is no hand-off is hung up on, and nothing is handed over.
        DWORD mode = PIPE_READMODE_MESSAGE;
        SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr);
        DWORD n = 0;
        EXPECT_TRUE(WriteFile(pipe.get(), "not json", 8, &n, nullptr));
        char buf[16];
        EXPECT_FALSE(ReadFile(pipe.get(), buf, sizeof buf, &n, nullptr));  // no acknowledgement
    }

    const std::vector<std::string> extra = {"C:\\Users\\测试\\文档", "with space", "quote\"inside", "", "trail\\",
                                            "/select,C:\\a b\\c.txt", "--minimized"};
    std::vector<std::string> probeArgs = {id};
    probeArgs.insert(probeArgs.end(), extra.begin(), extra.end());
    test::ProcessResult second;
    std::thread starter([&] { second = test::runProcess(probeExe(), probeArgs, 60000); });
    failSafe(*app);
    ASSERT_TRUE(app->run());
    starter.join();

    ASSERT_EQ(second.exitCode, 0u) << second.out << second.err;
    Json said = Json::parse(second.out, nullptr, false);
    ASSERT_TRUE(said.is_object()) << second.out;
    ASSERT_TRUE(said.value("handedOver", false)) << second.out;
    auto theirArgs = said["args"].get<std::vector<std::string>>();
    ASSERT_EQ(theirArgs.size(), extra.size() + 2);  // position 0 and the identifier come first
    EXPECT_EQ(theirArgs[1], id);
    {
        std::lock_guard lock(mu);
        ASSERT_EQ(received.size(), 1u);  // the stranger's message handed nothing over
        EXPECT_EQ(received[0].args, theirArgs);
        EXPECT_EQ(received[0].workingDir, currentDir());
        EXPECT_NE(handOffThread, GetCurrentThreadId());  // on a shell thread, not the UI thread
    }

    // The instance ends with its application: the next start is the first again.
    app.reset();
    auto third = test::runProcess(probeExe(), {id}, 60000);
    EXPECT_EQ(third.exitCode, 3u) << third.out << third.err;
    EXPECT_NE(third.out.find("\"first\":true"), std::string::npos) << third.out;
}

// ---- the page surface ------------------------------------------------------------------------

TEST(PageSurface, TestModeWritesEachWindowsAddressAndLoadsOnConnect) {
    TestMode tm;
    auto app = makeApp(tm);
    ASSERT_TRUE(app);
    WindowOptions mainOpts;
    mainOpts.hidden = true;  // hidden: the address is there all the same
    Window* main = app->createWindow(mainOpts);
    WindowOptions opOpts;
    opOpts.name = "op";
    opOpts.url = "/?win=op";
    Window* op = app->createWindow(opOpts);
    ASSERT_TRUE(main && op);
    auto lines = tm.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], main->launchUrl());
    EXPECT_EQ(lines[1], op->launchUrl());
    EXPECT_EQ(lines[0].rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_NE(lines[1].find("win=op"), std::string::npos);
    // Showing a test-mode window writes no second line.
    main->show();
    main->hide();
    EXPECT_EQ(tm.lines().size(), 2u);

    Recorder rec;
    rec.attach(main);
    main->on([&](WindowEvent e, const std::vector<std::string>&) {
        if (e == WindowEvent::PageLoaded) app->destroy();
    });
    test::PageConnection page(lines[0]);  // its stream ends when the window's session closes
    failSafe(*app);
    ASSERT_TRUE(app->run());
    app.reset();  // closes the sessions: the stream above ends
    const std::string streamed = page.streamed();
    EXPECT_EQ(rec.count(WindowEvent::PageLoaded), 1);
    EXPECT_NE(streamed.find("connected"), std::string::npos);
}

// The real browser: the host's Chromium (under Wine) or Edge shows the page in app mode; its
// page runtime connects (PageLoaded); hiding the window closes the browser window (PageClosed),
// showing it again opens a new one; a page whose browser window closes by itself is the user
// closing the window, which for the main window is the quit rule. Behind the browser window the
// native window is a carrier only: it exists (its handle takes messages and placement) but is
// never shown and never takes the foreground, whoever asks for a show or the focus (the shell's
// own calls, a placement restore, a show of the system); the window's visibility is its browser
// window's.
TEST(PageSurface, BrowserWindowShowsThePageAndItsClosingIsTheWindowsClose) {
    if (browser::runningUnderWine() &&
        GetFileAttributesW(L"Z:\\usr\\bin\\chromium") == INVALID_FILE_ATTRIBUTES) {
        GTEST_SKIP() << "no host Chromium at /usr/bin/chromium";
    }
    ScratchDir dir("browser");
    int asked = 0;
    auto app = makeApp([&](AppOptions& o) {
        o.userDataDir = dir.file("webview-data");
        o.disabledBrowserFeatures = {"CalculateNativeWinOcclusion"};
        o.quitHook = [&] {
            ++asked;
            return true;
        };
        o.assetHandler = [](const HttpRequest& req, HttpResponse& res) {
            res.headers.push_back({"Cache-Control", "no-store"});
            if (req.path == "/") {
                res.contentType = "text/html; charset=utf-8";
                res.body = "<!doctype html><title>t</title><script src=\"/__tarvok/runtime.js\"></script>"
                           "<script src=\"/page.js\"></script>";
                return true;
            }
            if (req.path == "/page.js") {
                // Closes its own window when told, as a user would.
                res.contentType = "text/javascript";
                res.body = "tarvok.on('selfclose', function () { window.close(); });";
                return true;
            }
            return false;
        };
    });
    ASSERT_TRUE(app);
    WindowOptions o;
    o.title = "Tarvok";
    o.width = 800, o.height = 600;
    Window* main = app->createWindow(o);
    ASSERT_TRUE(main);
    const HWND h = main->hwnd();
    ASSERT_TRUE(h);
    EXPECT_TRUE(main->behindBrowser());
    struct Look {
        std::string when;
        bool nativeVisible, nativeInFront, visible;
    };
    std::vector<Look> looks;
    auto look = [&](const std::string& when) {
        looks.push_back({when, IsWindowVisible(h) != FALSE, GetForegroundWindow() == h, main->isVisible()});
    };
    look("created");
    std::string firstUrl = main->launchUrl();
    int loaded = 0, closed = 0, shown = 0;
    main->on([&](WindowEvent e, const std::vector<std::string>&) {
        if (e == WindowEvent::Shown) ++shown;
        if (e == WindowEvent::PageLoaded) {
            ++loaded;
            if (loaded == 1) {
                look("page loaded");
                main->focus();
                look("focus");
                main->show();
                look("show");
                ShowWindow(h, SW_SHOWNORMAL);  // as a placement restore or a tray show does
                look("ShowWindow");
                SetWindowPos(h, HWND_TOP, 40, 30, 900, 650, SWP_SHOWWINDOW);
                look("SetWindowPos");
                WINDOWPLACEMENT wp{sizeof wp};
                GetWindowPlacement(h, &wp);
                wp.showCmd = SW_SHOWNORMAL;
                SetWindowPlacement(h, &wp);
                look("SetWindowPlacement");
                main->hide();  // closes the browser window
            }
            if (loaded == 2) app->events().emit("selfclose", nullptr);  // the page closes its window itself
        }
        if (e == WindowEvent::PageClosed) {
            ++closed;
            if (closed == 1) look("browser window closed");
            if (closed == 1) main->show();  // a new browser window with a new session
        }
    });
    failSafe(*app, std::chrono::seconds(120));
    ASSERT_TRUE(app->run());
    EXPECT_EQ(loaded, 2);
    EXPECT_EQ(closed, 2);
    EXPECT_EQ(asked, 1);  // the page's own close reached the quit rule
    EXPECT_NE(main->launchUrl(), firstUrl);  // the second window got a fresh token
    EXPECT_EQ(main->hwnd(), nullptr);
    // The show after the hide announces itself; the shows of a window already shown announce nothing.
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(looks.size(), 8u);
    for (const auto& l : looks) {
        EXPECT_FALSE(l.nativeVisible) << l.when;
        EXPECT_FALSE(l.nativeInFront) << l.when;
        EXPECT_EQ(l.visible, l.when != "browser window closed") << l.when;
    }
}


// A new address for a shown window in the real browser: its browser window is told to close and
// a new one opens the new address, whose fresh token is the one its page connects with.
TEST(PageSurface, SettingTheAddressOpensItInANewBrowserWindow) {
    if (browser::runningUnderWine() &&
        GetFileAttributesW(L"Z:\\usr\\bin\\chromium") == INVALID_FILE_ATTRIBUTES) {
        GTEST_SKIP() << "no host Chromium at /usr/bin/chromium";
    }
    ScratchDir dir("browser-address");
    auto app = makeApp([&](AppOptions& o) {
        o.userDataDir = dir.file("webview-data");
        o.disabledBrowserFeatures = {"CalculateNativeWinOcclusion"};
        o.assetHandler = [](const HttpRequest& req, HttpResponse& res) {
            if (req.path != "/") return false;
            res.headers.push_back({"Cache-Control", "no-store"});
            res.contentType = "text/html; charset=utf-8";
            res.body = "<!doctype html><title>t</title><script src=\"/__tarvok/runtime.js\"></script>";
            return true;
        };
    });
    ASSERT_TRUE(app);
    WindowOptions o;
    o.name = "second";
    o.title = "Second";
    Window* w = app->createWindow(o);
    ASSERT_TRUE(w);
    std::vector<std::string> loaded;  // the launch address at each page load
    Status set = fail("never set");
    w->on([&](WindowEvent e, const std::vector<std::string>&) {
        if (e != WindowEvent::PageLoaded) return;
        loaded.push_back(w->launchUrl());
        if (loaded.size() == 1)
            set = w->setAddress("/?again=1");
        else
            app->destroy();
    });
    failSafe(*app, std::chrono::seconds(120));
    ASSERT_TRUE(app->run());
    ASSERT_TRUE(set) << set.error().message();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].find("again=1"), std::string::npos);
    EXPECT_NE(loaded[1].find("/?again=1"), std::string::npos) << loaded[1];
    EXPECT_NE(test::tokenOf(loaded[1]), test::tokenOf(loaded[0]));
    EXPECT_EQ(w->options().url, "/?again=1");
    // A window that is gone takes no address.
    EXPECT_FALSE(w->setAddress("/"));
}
