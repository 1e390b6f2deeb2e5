// The main window's placement on real windows of the window shell: saving on hide and minimise,
// putting the rectangle back on show and un-minimise, repairs when the saved rectangle is no longer
// on the screens (the virtual screen is narrowed to play a monitor that went away), the maximised
// cases, and the lines of the placement log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/winpos_windows.h"
#include "base/paths.h"
#include "base/text.h"
#include "tests/app/window_fixture.h"
#include "tests/support/screen_fakes.h"

using namespace tarvok;
using test::pumpMessages;

namespace {

std::filesystem::path logPath() {
    auto dir = productConfigDir();
    std::filesystem::create_directories(std::filesystem::path(toWide(*dir)));
    return std::filesystem::path(toWide(joinPath(*dir, "winpos.log")));
}

struct Placement : ::testing::Test {
    test::WindowApp shell{"winpos"};
    test::LaterQueue later;
    std::shared_ptr<test::FakeScreen> fakeScreen = std::make_shared<test::FakeScreen>();
    const VirtualScreen screen = fakeScreen->virtualScreen();
    std::shared_ptr<WindowPlacement> placement = std::make_shared<WindowPlacement>(fakeScreen);
    webshell::Window* w = nullptr;
    HWND h = nullptr;

    void SetUp() override {
        ASSERT_TRUE(shell.app);
        std::filesystem::remove(logPath());
        w = shell.window(700, 500);
        ASSERT_TRUE(w);
        h = w->hwnd();
        placement->follow(w, later.fn());
        w->show();
        pumpMessages();
    }

    std::string log() const {
        std::ifstream in(logPath());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void place(int x, int y) {
        SetWindowPos(h, nullptr, x, y, 700, 500, SWP_NOZORDER | SWP_NOACTIVATE);
        pumpMessages();
    }
    PlacementRect normal() const { return getPlacement(h)->normal; }
};

}  // namespace

TEST(PlacementGeometry, ScreenTests) {
    const VirtualScreen screen{-1920, 0, 3840, 1080};
    struct Case {
        PlacementRect r;
        bool fully, off;
    } cases[] = {
        {{-1900, 10, -1000, 700}, true, false},  // wholly on the left monitor
        {{1800, 100, 2100, 500}, false, false},  // partly past the right edge
        {{1920, 100, 2500, 500}, false, true},   // touches the right edge from outside: no overlap
        {{-200, -900, 300, 0}, false, true},     // above the screens
        {{-1920, 0, 1920, 1080}, true, false},   // exactly the virtual screen
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rcFullyOnscreen(c.r, screen), c.fully) << c.r.left << "," << c.r.top;
        EXPECT_EQ(rcOffscreen(c.r, screen), c.off) << c.r.left << "," << c.r.top;
    }
    EXPECT_EQ(centeredRect({5000, 5000, 5800, 5600}, screen), (PlacementRect{-400, 240, 400, 840}));
    EXPECT_EQ(centeredRect({0, 0, 5000, 2000}, screen), (PlacementRect{-1920, 0, 1920, 1080}));  // cut to the screen
}

TEST_F(Placement, HideSavesAndShowPutsTheRectangleBackTwice) {
    place(60, 40);
    w->hide();
    pumpMessages();
    auto s = placement->saved();
    ASSERT_TRUE(s.saved);
    EXPECT_EQ(s.rect, (PlacementRect{60, 40, 760, 540}));
    EXPECT_EQ(s.showState, unsigned(SW_SHOWNORMAL));
    place(200, 150);  // moved behind the program's back while hidden
    w->show();
    pumpMessages();
    EXPECT_EQ(normal(), (PlacementRect{60, 40, 760, 540}));
    place(210, 160);  // something moves it again just after the show
    later.runAll();
    EXPECT_EQ(normal(), (PlacementRect{60, 40, 760, 540}));
    const std::string l = log();
    EXPECT_NE(l.find("Hide: saved showCmd=1 rc=(60,40)"), std::string::npos) << l;
    EXPECT_NE(l.find("Show: SetWindowPlacement rc=(60,40) ret=1"), std::string::npos) << l;
    EXPECT_NE(l.find("Show+200ms: SetWindowPlacement ret=1"), std::string::npos) << l;
}

TEST_F(Placement, OffscreenAndPartlyVisibleRectangles) {
    place(50, 50);
    w->hide();
    pumpMessages();
    ASSERT_TRUE(placement->saved().saved);
    w->show();
    pumpMessages();
    // Wholly off the screens: not saved, the earlier one stays.
    place(screen.x + screen.width + 100, 20);
    w->hide();
    pumpMessages();
    EXPECT_EQ(placement->saved().rect, (PlacementRect{50, 50, 750, 550}));
    EXPECT_NE(log().find("Hide: skip offscreen rc=(" + std::to_string(screen.x + screen.width + 100) + ",20)"), std::string::npos);
    w->show();
    pumpMessages();
    EXPECT_EQ(normal(), (PlacementRect{50, 50, 750, 550}));
    // Partly past the right edge: saved, but not put back.
    const int x = screen.x + screen.width - 300;
    place(x, 30);
    w->hide();
    pumpMessages();
    EXPECT_EQ(placement->saved().rect, (PlacementRect{x, 30, x + 700, 530}));
    place(80, 80);
    later.items.clear();
    w->show();
    pumpMessages();
    EXPECT_EQ(normal(), (PlacementRect{80, 80, 780, 580}));
    EXPECT_FALSE(placement->saved().saved);
    EXPECT_NE(log().find("Show: discard bad saved rect (" + std::to_string(x) + ",30," + std::to_string(x + 700) + ",530)"),
              std::string::npos);
    EXPECT_TRUE(later.items.empty());
}

TEST_F(Placement, MonitorGoneThenRestoreFromMinimisedCentres) {
    place(screen.x + screen.width - 750, 40);  // on the right part of the screen
    w->hide();
    pumpMessages();
    ASSERT_TRUE(placement->saved().saved);
    // The right part of the screens goes away.
    fakeScreen->set(VirtualScreen{screen.x, screen.y, screen.width / 2, screen.height});
    w->show();
    pumpMessages();
    EXPECT_NE(log().find("Show: discard bad saved rect"), std::string::npos);
    EXPECT_FALSE(placement->saved().saved);
    // Minimised where it is (off the narrowed screen, so nothing is saved), then restored: centred.
    ShowWindow(h, SW_MINIMIZE);
    pumpMessages();
    ASSERT_TRUE(IsIconic(h));
    EXPECT_FALSE(placement->saved().saved);
    ShowWindow(h, SW_RESTORE);
    ASSERT_TRUE(test::pumpUntil([&] { return !IsIconic(h); }));
    pumpMessages();
    RECT r = test::windowRect(h);
    const int half = screen.width / 2;
    EXPECT_EQ(r.left, screen.x + (half - 700) / 2);
    EXPECT_EQ(r.top, screen.y + (screen.height - 500) / 2);
    EXPECT_NE(log().find("UnMinimise: no saved rect (ok=0"), std::string::npos) << log();
    EXPECT_NE(log().find("centerIfNone=1"), std::string::npos);
}

TEST_F(Placement, MinimiseSavesAndUnMinimiseRestores) {
    place(120, 90);
    ShowWindow(h, SW_MINIMIZE);
    pumpMessages();
    ASSERT_TRUE(IsIconic(h));
    auto s = placement->saved();
    ASSERT_TRUE(s.saved);
    EXPECT_EQ(s.rect, (PlacementRect{120, 90, 820, 590}));
    EXPECT_EQ(s.showState, unsigned(SW_SHOWMINIMIZED));
    w->unminimise();
    pumpMessages();
    EXPECT_FALSE(IsIconic(h));
    EXPECT_EQ(normal(), (PlacementRect{120, 90, 820, 590}));
    EXPECT_NE(log().find("UnMinimise: SetWindowPlacement rc=(120,90) ret=1"), std::string::npos) << log();
}

TEST_F(Placement, HiddenWhileMaximisedComesBackMaximisedOverItsNormalRectangle) {
    place(100, 70);
    w->maximise();
    pumpMessages();
    ASSERT_TRUE(IsZoomed(h));
    EXPECT_NE(log().find("Maximise"), std::string::npos);
    w->hide();
    pumpMessages();
    ASSERT_EQ(placement->saved().showState, unsigned(SW_SHOWMAXIMIZED));
    // Showing a window that is still maximised sets no placement.
    w->show();
    pumpMessages();
    EXPECT_NE(log().find("Show: skip (maximized)"), std::string::npos);
    EXPECT_TRUE(later.items.empty());
    w->hide();
    pumpMessages();
    // It comes back normal (shown by something else): the normal rectangle, then maximised again.
    ShowWindow(h, SW_SHOWNORMAL);
    pumpMessages();
    EXPECT_TRUE(IsZoomed(h));
    EXPECT_NE(log().find("Show: re-maximise (was maximised before hide)"), std::string::npos) << log();
    ShowWindow(h, SW_RESTORE);
    pumpMessages();
    EXPECT_EQ(test::windowRect(h).left, 100);
    EXPECT_EQ(test::windowRect(h).top, 70);
}

TEST_F(Placement, HiddenStartComesUpMaximisedOnce) {
    w->hide();
    pumpMessages();
    placement->setStartMaximised();
    w->show();
    pumpMessages();
    EXPECT_TRUE(IsZoomed(h));
    EXPECT_NE(log().find("Show: start-maximise (WinMaximized=true)"), std::string::npos);
    ShowWindow(h, SW_RESTORE);
    w->hide();
    w->show();
    pumpMessages();
    EXPECT_FALSE(IsZoomed(h));
}
