// The subclass procedure on real windows of the window shell: the right-edge gutter and the edge
// hit-tests, and the outline resize as the system's sizing loop sends it (enter, sizing steps,
// exit; and a loop whose mouse capture another window takes).
#include <gtest/gtest.h>

#include "app/resizeoutline_windows.h"
#include "tests/app/window_fixture.h"

using namespace tarvok;
using test::pumpMessages;

namespace {

LPARAM point(int x, int y) { return MAKELPARAM(short(x), short(y)); }

// Counts the size changes a window goes through.
int sizeChanges = 0;
HWND counted = nullptr;
LRESULT CALLBACK countSizes(int code, WPARAM wp, LPARAM lp) {
    auto* m = reinterpret_cast<CWPSTRUCT*>(lp);
    if (code >= 0 && m->hwnd == counted && m->message == WM_WINDOWPOSCHANGED &&
        !(reinterpret_cast<WINDOWPOS*>(m->lParam)->flags & SWP_NOSIZE))
        ++sizeChanges;
    return CallNextHookEx(nullptr, code, wp, lp);
}

struct Outline : ::testing::Test {
    test::WindowApp shell{"outline"};
    webshell::Window* w = nullptr;
    HWND h = nullptr;
    HHOOK hook = nullptr;

    void SetUp() override {
        ASSERT_TRUE(shell.app);
        w = shell.window(900, 640);
        w->show();
        pumpMessages();
        h = w->hwnd();
        SetWindowPos(h, nullptr, 100, 80, 900, 640, SWP_NOZORDER | SWP_NOACTIVATE);
        pumpMessages();
        counted = h;
        sizeChanges = 0;
        hook = SetWindowsHookExW(WH_CALLWNDPROC, countSizes, nullptr, GetCurrentThreadId());
    }
    void TearDown() override {
        if (hook) UnhookWindowsHookEx(hook);
    }
    // One sizing step: the proposed rectangle as the procedure leaves it.
    RECT sizing(RECT proposed, WPARAM edge = WMSZ_BOTTOMRIGHT) {
        EXPECT_EQ(SendMessageW(h, WM_SIZING, edge, reinterpret_cast<LPARAM>(&proposed)), TRUE);
        return proposed;
    }
};

}  // namespace

TEST(OutlineGutter, BandInsideTheRightEdge) {
    // A 1000 x 700 window at (0,0) whose client area has a 0-pixel frame.
    GutterGeometry g{0, 0, 1000, 700, 1000, 700, 96};
    struct Case {
        int dpi, x, y;
        bool in;
    } cases[] = {
        {96, 1000 - 16, 350, true},  {96, 1000 - 5, 350, true},   {96, 1000 - 4, 350, false}, {96, 1000 - 17, 350, false},
        {96, 990, 16, true},         {96, 990, 15, false},        {96, 990, 683, true},       {96, 990, 684, false},
        // 144 dpi: from 24 to 6 pixels left of the edge, 24 pixels kept free at the top and bottom.
        {144, 1000 - 24, 24, true},  {144, 1000 - 25, 350, false}, {144, 1000 - 7, 350, true},  {144, 1000 - 6, 350, false},
        {144, 990, 23, false},       {144, 990, 675, true},        {144, 990, 676, false},
        {0, 1000 - 16, 350, true},  // a window that reports no dpi counts as 96
    };
    for (const auto& c : cases) {
        g.dpi = c.dpi;
        EXPECT_EQ(rightGutterHitAt(g, c.x, c.y), c.in) << c.dpi << " dpi at " << c.x << "," << c.y;
    }
    // The frame is split evenly: a window 10 pixels wider than its client puts the edge 5 pixels in.
    GutterGeometry framed{0, 0, 1010, 700, 1000, 700, 96};
    EXPECT_TRUE(rightGutterHitAt(framed, 1005 - 16, 350));
    EXPECT_FALSE(rightGutterHitAt(framed, 1005 - 4, 350));
    EXPECT_FALSE(rightGutterHitAt({0, 0, 0, 0, 0, 0, 96}, 0, 0));
}

TEST_F(Outline, EdgeHitsOfABorderlessWindowAndNoneWhenMaximised) {
    // A window without a sizing frame of its own: every edge answer comes from the procedure.
    webshell::Window* bare = shell.window(600, 400, true, false);
    bare->show();
    pumpMessages();
    HWND b = bare->hwnd();
    SetWindowPos(b, nullptr, 50, 60, 600, 400, SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_TRUE(installOutlineProc(b, {true, {}, std::nullopt}));
    const RECT wr = test::windowRect(b);
    const int band = std::max(1, GetSystemMetrics(SM_CXSIZEFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER));
    struct Case {
        int x, y;
        LRESULT code;
    } cases[] = {
        {int(wr.left), int(wr.top), HTTOPLEFT},
        {int(wr.right) - 1, int(wr.top), HTTOPRIGHT},
        {int(wr.left), int(wr.bottom) - 1, HTBOTTOMLEFT},
        {int(wr.right) - 1, int(wr.bottom) - 1, HTBOTTOMRIGHT},
        {int(wr.left) + 300, int(wr.top) + band - 1, HTTOP},
        {int(wr.left) + 300, int(wr.bottom) - band, HTBOTTOM},
        {int(wr.left) + band - 1, int(wr.top) + 200, HTLEFT},
        {int(wr.right) - 1, int(wr.top) + 200, HTRIGHT},
        {int(wr.left) + 300, int(wr.top) + 200, HTCLIENT},
        {int(wr.right) - 10, int(wr.top) + 200, HTCLIENT},  // the page's gutter
    };
    for (const auto& c : cases) EXPECT_EQ(SendMessageW(b, WM_NCHITTEST, 0, point(c.x, c.y)), c.code) << c.x << "," << c.y;
    EXPECT_TRUE(rightGutterHit(b, point(wr.right - 10, wr.top + 200)));
    EXPECT_FALSE(rightGutterHit(b, point(wr.right - 10, wr.top + 5)));

    ShowWindow(b, SW_MAXIMIZE);
    pumpMessages();
    ASSERT_TRUE(outlineMaximized(b));
    const RECT mr = test::windowRect(b);
    EXPECT_EQ(SendMessageW(b, WM_NCHITTEST, 0, point(mr.left, mr.top)), HTCLIENT);
    EXPECT_EQ(SendMessageW(b, WM_NCHITTEST, 0, point(mr.right - 1, mr.bottom - 1)), HTCLIENT);
    EXPECT_FALSE(outlineMaximized(h));
}

TEST_F(Outline, DragDrawsTheOutlineAndResizesOnceAtTheEnd) {
    // The window's activation control is told of the size-move loop.
    const MainWindowActivation activation{AppShell()};
    ASSERT_TRUE(installOutlineProc(h, {false, {}, activation}));
    const RECT start = test::windowRect(h);
    SendMessageW(h, WM_ENTERSIZEMOVE, 0, 0);
    EXPECT_TRUE(activation.inSizeMove());
    for (int step = 100; step <= 300; step += 100) {
        RECT proposed{start.left, start.top, start.right + step, start.bottom + step};
        RECT left = sizing(proposed);
        EXPECT_TRUE(EqualRect(&left, &start)) << "the window keeps its size during the drag";
        OutlineView v = outlineView(h);
        EXPECT_TRUE(v.active);
        EXPECT_TRUE(v.visible);
        EXPECT_EQ(v.right, start.right + step);
        EXPECT_EQ(v.bottom, start.bottom + step);
    }
    EXPECT_EQ(sizeChanges, 0);
    SendMessageW(h, WM_EXITSIZEMOVE, 0, 0);
    pumpMessages();
    EXPECT_FALSE(activation.inSizeMove());
    EXPECT_FALSE(outlineView(h).visible);
    EXPECT_FALSE(outlineView(h).active);
    const RECT end = test::windowRect(h);
    EXPECT_EQ(end.right - end.left, start.right - start.left + 300);
    EXPECT_EQ(end.bottom - end.top, start.bottom - start.top + 300);
    EXPECT_EQ(end.left, start.left);
    EXPECT_EQ(sizeChanges, 1);

    // A loop that proposes nothing new sizes nothing.
    SendMessageW(h, WM_ENTERSIZEMOVE, 0, 0);
    sizing(end, WMSZ_LEFT);
    SendMessageW(h, WM_EXITSIZEMOVE, 0, 0);
    EXPECT_EQ(sizeChanges, 1);
}

// A minimise by the user (the system command) is told to the window's activation control, which
// then leaves the window minimised when it hands activation back; a restore clears the mark. A
// window without the no-activate style tells nothing.
TEST_F(Outline, AUserMinimiseIsToldToTheActivationUntilTheWindowIsRestored) {
    const MainWindowActivation activation{AppShell()};
    ASSERT_TRUE(installOutlineProc(h, {false, {}, activation}));
    SendMessageW(h, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    pumpMessages();
    EXPECT_FALSE(activation.userMinimised()) << "without the style";
    ShowWindow(h, SW_RESTORE);
    pumpMessages();

    SetWindowLongPtrW(h, GWL_EXSTYLE, GetWindowLongPtrW(h, GWL_EXSTYLE) | WS_EX_NOACTIVATE);
    SendMessageW(h, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    pumpMessages();
    ASSERT_TRUE(IsIconic(h));
    EXPECT_TRUE(activation.userMinimised());
    ShowWindow(h, SW_RESTORE);
    pumpMessages();
    EXPECT_FALSE(activation.userMinimised());
}

TEST_F(Outline, CaptureTakenByAnotherWindowDropsTheResult) {
    ASSERT_TRUE(installOutlineProc(h));
    const RECT start = test::windowRect(h);
    SendMessageW(h, WM_ENTERSIZEMOVE, 0, 0);
    sizing({start.left - 200, start.top, start.right, start.bottom}, WMSZ_LEFT);
    ASSERT_TRUE(outlineView(h).visible);
    HWND other = shell.window(400, 300)->hwnd();
    SendMessageW(h, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(other));
    EXPECT_FALSE(outlineView(h).visible);
    SendMessageW(h, WM_EXITSIZEMOVE, 0, 0);
    pumpMessages();
    const RECT end = test::windowRect(h);
    EXPECT_TRUE(EqualRect(&end, &start));
    EXPECT_EQ(sizeChanges, 0);
}

// Each window has its own outline, and a destroyed window takes its outline window with it.
TEST_F(Outline, OutlinesArePerWindowAndGoWithTheirWindow) {
    ASSERT_TRUE(installOutlineProc(h, {true, {}, std::nullopt}));
    EXPECT_TRUE(installOutlineProc(h, {true, {}, std::nullopt}));  // installed once
    EXPECT_EQ(GetWindowLongPtrW(h, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&outlineWndProc));
    webshell::Window* second = shell.window(500, 400);
    HWND other = second->hwnd();
    ASSERT_TRUE(installOutlineProc(other));

    const RECT start = test::windowRect(other);
    SendMessageW(other, WM_ENTERSIZEMOVE, 0, 0);
    RECT proposed{start.left, start.top, start.right + 50, start.bottom};
    SendMessageW(other, WM_SIZING, WMSZ_RIGHT, reinterpret_cast<LPARAM>(&proposed));
    ASSERT_TRUE(outlineView(other).visible);
    EXPECT_FALSE(outlineView(h).active);
    EXPECT_FALSE(outlineView(h).visible);
    HWND outlineWindow = FindWindowW(L"TarvokResizeOutline", nullptr);
    ASSERT_TRUE(outlineWindow);

    DestroyWindow(other);  // the shell still gets its WM_NCDESTROY
    pumpMessages();
    ASSERT_EQ(second->hwnd(), nullptr);
    EXPECT_FALSE(IsWindow(outlineWindow));
    // The first window's procedure goes on.
    ASSERT_TRUE(IsWindow(h));
    EXPECT_EQ(GetWindowLongPtrW(h, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&outlineWndProc));
}
