// The notification-area icon of the main instance on a real tray window (there is no tray host
// under Xvfb, so the icon's callback and menu messages are posted to it as the shell would send
// them) and the main window it brings back: from hidden, minimised, off-screen, maximised on a
// monitor that went away, and with its native window gone; the hotkey's toggle; the menu; and the
// bounded input attach to a hung foreground window.
#include <gtest/gtest.h>

#include <thread>

#include "app/system_settings.h"
#include "app/traymenu_windows.h"
#include "app/winpos_windows.h"
#include "tests/app/window_fixture.h"
#include "tests/support/screen_fakes.h"
#include "webshell/tray_windows.h"

using namespace tarvok;
using test::pumpMessages;
using webshell::TrayIcon;

namespace {

struct Tray : ::testing::Test {
    test::WindowApp shell{"tray"};
    webshell::Window* w = nullptr;
    HWND trayHwnd = nullptr;
    std::shared_ptr<test::FakeScreen> fakeScreen = std::make_shared<test::FakeScreen>();
    const VirtualScreen screen = fakeScreen->virtualScreen();
    // The instance's shell, events and placement as the program hands them to the main window's parts.
    MainWindowParts parts = [this] {
        AppShell shell;
        return MainWindowParts{shell, emitterOf([](const std::string&, const nlohmann::json&) {}), MainWindowActivation(shell),
                               nullptr, std::make_shared<WindowPlacement>(fakeScreen), std::make_shared<SettingsStore>()};
    }();

    void SetUp() override {
        ASSERT_TRUE(shell.app);
        parts.shell.setApplication(shell.app.get());
        w = shell.window(800, 560);
        parts.shell.setMainWindow(w);
        parts.placement->follow(w, [app = shell.app.get()](std::chrono::milliseconds d, std::function<void()> fn) {
            app->setTimer(d, std::move(fn));
        });
        auto* tray = static_cast<TrayIcon*>(createMainTray(*shell.app, parts));
        ASSERT_TRUE(tray);
        trayHwnd = tray->hwnd();
    }
    void TearDown() override {
        parts.shell.setMainWindow(nullptr);
        parts.shell.setApplication(nullptr);
    }
    HWND main() const { return parts.shell.mainHandle(); }
    void click(UINT mouse) {
        SendMessageW(trayHwnd, TrayIcon::kCallbackMessage, TrayIcon::kIconId, MAKELPARAM(mouse, TrayIcon::kIconId));
        pumpMessages();
    }
    void menuItem(unsigned index) {
        SendMessageW(trayHwnd, WM_COMMAND, TrayIcon::kFirstCommand + index, 0);
        pumpMessages();
    }
    void place(int x, int y, int cx = 800, int cy = 560) {
        SetWindowPos(main(), nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
        pumpMessages();
    }
};

// A window whose thread stops answering once it is in front.
struct HungWindow {
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HWND hwnd = nullptr;
    std::thread t;
    HungWindow() {
        t = std::thread([this] {
            hwnd = CreateWindowExW(0, L"STATIC", L"hung", WS_POPUP | WS_VISIBLE, 10, 10, 100, 100, nullptr, nullptr, nullptr, nullptr);
            SetForegroundWindow(hwnd);
            SetEvent(ready);
            WaitForSingleObject(release, 30000);  // not pumping: hung
            DestroyWindow(hwnd);
        });
        WaitForSingleObject(ready, 10000);
    }
    ~HungWindow() {
        SetEvent(release);
        t.join();
        CloseHandle(release);
        CloseHandle(ready);
    }
};

}  // namespace

TEST_F(Tray, OptionsOfTheIcon) {
    auto o = mainTrayOptions(parts);
    EXPECT_EQ(o.tooltip, "文件管理器");
    ASSERT_EQ(o.menu.size(), 3u);
    EXPECT_EQ(o.menu[0].label, "显示");
    EXPECT_EQ(o.menu[1].label, "");
    EXPECT_EQ(o.menu[2].label, "退出");
}

TEST_F(Tray, ClicksAndShowBringTheWindowBackFromHiddenAndMinimised) {
    ASSERT_FALSE(IsWindowVisible(main()));
    click(WM_LBUTTONUP);
    EXPECT_TRUE(IsWindowVisible(main()));
    EXPECT_FALSE(w->options().hidden);

    ShowWindow(main(), SW_MINIMIZE);
    pumpMessages();
    ASSERT_TRUE(IsIconic(main()));
    click(WM_LBUTTONDBLCLK);
    EXPECT_FALSE(IsIconic(main()));
    EXPECT_TRUE(IsWindowVisible(main()));

    w->hide();
    pumpMessages();
    menuItem(0);  // "显示"
    EXPECT_TRUE(IsWindowVisible(main()));
    EXPECT_EQ(GetForegroundWindow(), main());
}

TEST_F(Tray, OffScreenWindowComesBackOnScreen) {
    w->show();
    place(screen.x + screen.width + 500, screen.y + 100);
    click(WM_LBUTTONUP);
    RECT r = test::windowRect(main());
    EXPECT_FALSE(rcOffscreen({r.left, r.top, r.right, r.bottom}, screen));
    EXPECT_TRUE(rcFullyOnscreen({r.left, r.top, r.right, r.bottom}, screen));
}

TEST_F(Tray, HiddenMaximisedOnAGoneMonitorComesBackMaximisedWithACentredNormalRect) {
    w->show();
    place(screen.x + screen.width - 820, 20);
    w->maximise();
    pumpMessages();
    w->hide();
    pumpMessages();
    ASSERT_TRUE(IsZoomed(main()));
    // The monitor with the window's normal rectangle goes away.
    const VirtualScreen narrowed{screen.x, screen.y, screen.width / 2, screen.height};
    fakeScreen->set(narrowed);
    const PlacementRect before = getPlacement(main())->normal;
    ASSERT_FALSE(rcFullyOnscreen(before, narrowed));
    click(WM_LBUTTONUP);
    EXPECT_TRUE(IsWindowVisible(main()));
    EXPECT_TRUE(IsZoomed(main()));
    EXPECT_EQ(getPlacement(main())->normal, centeredRect(before, narrowed));
}

TEST_F(Tray, DestroyedNativeWindowIsCreatedAgain) {
    HWND old = w->hwnd();
    DestroyWindow(old);
    pumpMessages();
    ASSERT_EQ(w->hwnd(), nullptr);
    click(WM_LBUTTONUP);
    ASSERT_NE(parts.shell.mainWindow(), w);
    HWND now = main();
    ASSERT_TRUE(now && IsWindow(now));
    EXPECT_NE(now, old);
    EXPECT_TRUE(IsWindowVisible(now));
}

TEST_F(Tray, HotkeyToggleHidesAFocusedWindowAndFrontsAnUnfocusedOne) {
    click(WM_LBUTTONUP);
    ASSERT_EQ(GetForegroundWindow(), main());
    toggleMainWindowHotkey(parts);
    EXPECT_FALSE(IsWindowVisible(main()));
    EXPECT_TRUE(w->options().hidden);
    toggleMainWindowHotkey(parts);
    EXPECT_TRUE(IsWindowVisible(main()));
    // Visible, but another window has the focus: it comes to the front instead of hiding.
    HWND other = shell.window(300, 200)->hwnd();
    ShowWindow(other, SW_SHOW);
    SetForegroundWindow(other);
    pumpMessages();
    ASSERT_EQ(GetForegroundWindow(), other);
    toggleMainWindowHotkey(parts);
    EXPECT_TRUE(IsWindowVisible(main()));
    EXPECT_EQ(GetForegroundWindow(), main());
}

TEST_F(Tray, RightClickOpensTheMenu) {
    static bool sawMenu = false;
    sawMenu = false;
    // The menu runs its own loop; a timer of this thread looks for it and closes it.
    UINT_PTR timer = SetTimer(nullptr, 0, 50, [](HWND, UINT, UINT_PTR, DWORD) {
        HWND menu = FindWindowW(L"#32768", nullptr);
        if (menu && IsWindowVisible(menu)) sawMenu = true;
        EndMenu();
    });
    click(WM_RBUTTONUP);
    KillTimer(nullptr, timer);
    EXPECT_TRUE(sawMenu);
}

TEST_F(Tray, InputIsNotAttachedToAHungForegroundThread) {
    {
        HungWindow hung;
        ASSERT_TRUE(hung.hwnd);
        ForegroundInputAttach attach(hung.hwnd, std::chrono::milliseconds(100));
        EXPECT_TRUE(attach.gaveUp());
        EXPECT_FALSE(attach.attached());
    }
    // A responsive window of another thread is attached to.
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HWND live = nullptr;
    HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread t([&] {
        live = CreateWindowExW(0, L"STATIC", L"live", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        SetEvent(made);
        while (MsgWaitForMultipleObjects(1, &stop, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) pumpMessages();
        DestroyWindow(live);
    });
    WaitForSingleObject(made, 10000);
    {
        ForegroundInputAttach attach(live);
        EXPECT_TRUE(attach.attached());
        EXPECT_FALSE(attach.gaveUp());
    }
    SetEvent(stop);
    t.join();
    CloseHandle(stop);
    CloseHandle(made);
    ForegroundInputAttach own(main());  // our own thread: nothing to attach
    EXPECT_FALSE(own.attached());
    EXPECT_FALSE(own.gaveUp());
}

TEST_F(Tray, QuitFromTheMenu) {
    click(WM_LBUTTONUP);
    ASSERT_FALSE(parts.shell.quitting());
    menuItem(2);  // "退出"
    EXPECT_TRUE(parts.shell.quitting());
    EXPECT_TRUE(test::pumpUntil([&] { return w->hwnd() == nullptr; }));
}
