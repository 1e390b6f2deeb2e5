// The file-operation window against real windows of the window shell (under Wine with a private
// X display, test-mode page surface) and a clock the test advances by hand: creation delay, load
// signal and load time-out, corner and question placement, content height, the close delay, the
// idle check, and closings by the program and by the system.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <deque>
#include <map>
#include <thread>

#include "app/opwin_windows.h"
#include "tests/support/program_wiring.h"
#include "fs/fileop_hooks.h"
#include "base/text.h"
#include "tests/support/page_client.h"
#include "tests/support/test_support.h"
#include "webshell/application.h"

using namespace tarvok;
using namespace std::chrono_literals;
using webshell::Window;

namespace {

// Timers that fire only when the test advances time, and posted work that runs only when asked.
class ManualClock final : public OpWinClock {
public:
    uint64_t arm(std::chrono::milliseconds delay, std::function<void()> fn) override {
        timers_[++next_] = {now_ + delay, std::move(fn)};
        return next_;
    }
    void disarm(uint64_t id) override { timers_.erase(id); }
    void post(std::function<void()> fn) override { posts_.push_back(std::move(fn)); }
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::time_point(now_); }

    // Fires, in time order, every timer due within `d`; posted work stays queued.
    void advance(std::chrono::milliseconds d) {
        const auto until = now_ + d;
        for (;;) {
            auto due = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (it->second.due <= until && (due == timers_.end() || it->second.due < due->second.due)) due = it;
            if (due == timers_.end()) break;
            now_ = due->second.due;
            auto fn = std::move(due->second.fn);
            timers_.erase(due);
            fn();
        }
        now_ = until;
    }
    void runPosts() {
        while (!posts_.empty()) {
            auto fn = std::move(posts_.front());
            posts_.pop_front();
            fn();
        }
    }
    size_t pendingTimers() const { return timers_.size(); }

private:
    struct Timer {
        std::chrono::milliseconds due;
        std::function<void()> fn;
    };
    std::chrono::milliseconds now_{0};
    uint64_t next_ = 0;
    std::map<uint64_t, Timer> timers_;
    std::deque<std::function<void()>> posts_;
};

// Runs the window messages and the shell's dispatched work that arrived so far.
void pump(std::chrono::milliseconds forAtLeast = 0ms) {
    const auto until = std::chrono::steady_clock::now() + forAtLeast;
    do {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        if (forAtLeast > 0ms) Sleep(5);
    } while (std::chrono::steady_clock::now() < until);
}

template <class Pred>
bool pumpUntil(Pred pred, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        pump(10ms);
    }
    return true;
}

webshell::MethodTable& methods() {
    static webshell::MethodTable table("main.FileService.", {});
    return table;
}

// A window of the shell whose page surface, like a browser app window, loads only once shown.
class ShownOnlySurfaceWindow final : public Window {
public:
    explicit ShownOnlySurfaceWindow(Window* inner) : in_(inner) {}
    uint64_t id() const override { return in_->id(); }
    HWND hwnd() const override { return in_->hwnd(); }
    webshell::WindowOptions options() const override { return in_->options(); }
    void markHidden(bool hidden) override { in_->markHidden(hidden); }
    void show() override { in_->show(); }
    void hide() override { in_->hide(); }
    void focus() override { in_->focus(); }
    void close() override { in_->close(); }
    void setSize(int w, int h) override { in_->setSize(w, h); }
    void setPosition(int x, int y) override { in_->setPosition(x, y); }
    void maximise() override { in_->maximise(); }
    void unminimise() override { in_->unminimise(); }
    bool isMaximised() const override { return in_->isMaximised(); }
    bool isVisible() const override { return in_->isVisible(); }
    webshell::SurfaceCapabilities surfaceCapabilities() const override { return {}; }
    std::string launchUrl() const override { return in_->launchUrl(); }
    Status setAddress(const std::string& url) override { return in_->setAddress(url); }
    void on(Listener l) override { in_->on(std::move(l)); }

private:
    Window* in_;
};

struct Event {
    std::string name;
    nlohmann::json data;
};

// One application with a main window, the controller on the manual clock, and what its hooks saw.
struct Fixture {
    test::TestMode mode{"opwin"};
    std::unique_ptr<webshell::Application> app;
    Window* main = nullptr;
    ManualClock clock;
    bool active = false;
    bool failCreate = false;
    bool browserLikeSurface = false;
    std::vector<std::unique_ptr<ShownOnlySurfaceWindow>> wrappers;
    int cancels = 0, unblocks = 0;
    std::vector<Event> events;
    std::vector<std::string> logs;
    std::vector<Window*> created;
    std::shared_ptr<OpWindowController> op;

    Fixture() {
        webshell::AppOptions o;
        o.name = "opwintest";
        o.services = &methods();
        o.launchUrlFile = mode.file;
        auto a = webshell::Application::create(std::move(o), {"opwintest.exe"});
        if (!a || !*a) {
            ADD_FAILURE() << (a ? "no application" : a.error().message());
            return;
        }
        app = std::move(*a);
        webshell::WindowOptions mo;
        mo.width = 1000;
        mo.height = 700;
        main = app->createWindow(mo);
        pump();
        OpWinHooks h;
        h.createWindow = [this](const webshell::WindowOptions& wo) -> Window* {
            if (failCreate) return nullptr;
            Window* w = app->createWindow(wo);
            if (w && browserLikeSurface) {
                wrappers.push_back(std::make_unique<ShownOnlySurfaceWindow>(w));
                w = wrappers.back().get();
            }
            created.push_back(w);
            return w;
        };
        h.activeNow = [this] { return active; };
        h.cancelAllOps = [this] { ++cancels; };
        h.unblockPendingAsks = [this] { ++unblocks; };
        h.events = emitterOf([this](const std::string& n, const nlohmann::json& d) { events.push_back({n, d}); });
        h.log = [this](std::string_view l) { logs.emplace_back(l); };
        h.mainWindow = [this]() -> HWND { return main ? main->hwnd() : nullptr; };
        op = OpWindowController::create(clock, h);
    }
    ~Fixture() {
        op.reset();
        if (app) app->destroy();
    }

    // Time passes: due timers fire, then the posted window work and the window messages run.
    void settle(std::chrono::milliseconds d = 0ms) {
        clock.advance(d);
        clock.runPosts();
        pump();
        clock.runPosts();
    }
    // An operation begins and the creation delay passes.
    Window* startAndCreate() {
        active = true;
        op->ensure();
        settle(220ms);
        return op->view().window;
    }
    std::vector<std::string> eventNames() const {
        std::vector<std::string> out;
        for (auto& e : events) out.push_back(e.name);
        return out;
    }
    bool logged(const std::string& text) const {
        return std::any_of(logs.begin(), logs.end(), [&](const std::string& l) { return l == "[opwin] " + text; });
    }
};

RECT rectOf(HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    return r;
}
RECT workAreaNear(HWND h) {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &mi);
    return mi.rcWork;
}
LONG_PTR exStyle(HWND h) { return GetWindowLongPtrW(h, GWL_EXSTYLE); }

}  // namespace

// ---- placement and sizes ---------------------------------------------------------------------------

TEST(OpWindowPlacement, PixelsCornerCentreAndClamping) {
    winRect work{0, 0, 1920, 1040};
    struct Case {
        const char* what;
        OpWinPlacementInput in;
        OpWinPlacement want;
    } cases[] = {
        {"corner at 96 dpi", {420, 256, 96, false, false, {}, true, work, false, {}}, {1920 - 420 - 16, 1040 - 256 - 16, 420, 256}},
        {"corner at 144 dpi", {420, 256, 144, false, false, {}, true, work, false, {}}, {1920 - 630 - 24, 1040 - 384 - 24, 630, 384}},
        {"dpi 0 counts as 96", {420, 256, 0, false, false, {}, true, work, false, {}}, {1484, 768, 420, 256}},
        {"question centred on the main window", {524, 342, 96, false, true, {}, true, work, true, {100, 100, 1101, 801}}, {600 - 262, 450 - 171, 524, 342}},
        {"centre pulled inside the work area", {524, 342, 96, false, true, {}, true, work, true, {-900, 900, 100, 1400}}, {0, 1040 - 342, 524, 342}},
        {"question without a main window goes to the corner", {524, 342, 96, false, true, {}, true, work, false, {}}, {1920 - 524 - 16, 1040 - 342 - 16, 524, 342}},
        {"dragged keeps its place", {420, 256, 96, true, true, {300, 200, 720, 456}, true, work, true, {0, 0, 1920, 1040}}, {300, 200, 420, 256}},
        {"dragged past the right and bottom edges", {420, 256, 96, true, false, {1800, 1000, 2220, 1256}, true, work, false, {}}, {1500, 784, 420, 256}},
        {"dragged past the left and top edges", {420, 256, 96, true, false, {-50, -60, 370, 196}, true, work, false, {}}, {0, 0, 420, 256}},
        {"no monitor information", {420, 256, 96, false, false, {}, false, {}, false, {}}, {120, 120, 420, 256}},
    };
    for (const auto& c : cases) {
        auto got = opWindowPlacement(c.in);
        EXPECT_EQ(std::tie(got.x, got.y, got.width, got.height), std::tie(c.want.x, c.want.y, c.want.width, c.want.height)) << c.what;
    }
    EXPECT_EQ(opWinDip(0, 96), 1);
    EXPECT_EQ(opWinDip(1, 144), 2);
}

TEST(OpWindowPlacement, SizesByMode) {
    auto s = opWinSizeForMode("conflict");
    EXPECT_EQ(std::tie(s.width, s.height, s.question), std::make_tuple(524, 342, true));
    s = opWinSizeForMode("elevate");
    EXPECT_EQ(std::tie(s.width, s.height, s.question), std::make_tuple(500, 366, true));
    for (const char* other : {"progress", "", "Conflict"}) {
        s = opWinSizeForMode(other);
        EXPECT_EQ(std::tie(s.width, s.height, s.question), std::make_tuple(420, 256, false)) << other;
    }
}

// ---- life of the window ------------------------------------------------------------------------------

TEST(OpWindow, AShortOperationShowsNothingAndSendsNothing) {
    Fixture f;
    ASSERT_TRUE(f.app);
    f.active = true;
    f.op->ensure();
    f.settle(100ms);
    f.active = false;
    f.op->release();
    f.settle(10s);
    EXPECT_TRUE(f.created.empty());
    EXPECT_TRUE(f.events.empty());
    EXPECT_EQ(f.clock.pendingTimers(), 0u);
}

TEST(OpWindow, CreatedHiddenAfterTheDelayAndShownInTheCornerWithoutFocusOnceThePageLoads) {
    Fixture f;
    ASSERT_TRUE(f.app);
    f.active = true;
    f.op->ensure();
    f.settle(219ms);
    EXPECT_TRUE(f.created.empty());
    f.op->ensure();  // a second operation while the delay runs arms nothing new
    f.settle(1ms);
    ASSERT_EQ(f.created.size(), 1u);
    Window* w = f.created[0];
    HWND h = w->hwnd();
    ASSERT_TRUE(h);
    EXPECT_FALSE(IsWindowVisible(h));
    auto o = w->options();
    EXPECT_EQ(o.name, "fileop-progress");
    EXPECT_EQ(o.title, "文件操作");
    EXPECT_EQ(o.url, "/?win=op");
    EXPECT_TRUE(o.alwaysOnTop && o.frameless && o.skipTaskbar && o.hidden);
    EXPECT_FALSE(o.resizable || o.fileDrops);
    EXPECT_NE(w->launchUrl().find("win=op"), std::string::npos);

    SetForegroundWindow(f.main->hwnd());
    pump();
    {
        // No ASSERT inside: the connection ends only when the window closes at the block's end.
        test::PageConnection page(w->launchUrl());
        EXPECT_TRUE(pumpUntil([&] {
            f.clock.runPosts();
            return IsWindowVisible(h) != FALSE;
        }));
        const RECT r = rectOf(h), work = workAreaNear(f.main->hwnd());
        EXPECT_EQ(r.right - r.left, 420);
        EXPECT_EQ(r.bottom - r.top, 256);
        EXPECT_EQ(r.left, work.right - 420 - 16);
        EXPECT_EQ(r.top, work.bottom - 256 - 16);
        EXPECT_TRUE(exStyle(h) & WS_EX_NOACTIVATE);
        EXPECT_TRUE(exStyle(h) & WS_EX_TOPMOST);
        EXPECT_NE(GetForegroundWindow(), h);
        EXPECT_TRUE(f.op->view().shown);
        // The page's own ready call comes later: it is announced, and nothing is shown twice.
        f.op->ready();
        f.settle();
        EXPECT_EQ(f.eventNames(), std::vector<std::string>{"fileOpWindowReady"});
        EXPECT_TRUE(f.logged("页面已就绪"));
        // The load signal came, so the 4 s wait gives up nothing.
        f.settle(4s);
        EXPECT_TRUE(f.op->uiAvailable());
        f.active = false;
        f.op->release();
        f.settle(500ms);  // the window closes; the page's stream ends with it
    }
    EXPECT_EQ(f.op->view().window, nullptr);
}

TEST(OpWindow, ASurfaceThatLoadsOnlyWhenShownGetsItsWindowShownAtCreationWithoutFocus) {
    Fixture f;
    ASSERT_TRUE(f.app);
    f.browserLikeSurface = true;
    SetForegroundWindow(f.main->hwnd());
    pump();
    Window* w = f.startAndCreate();
    ASSERT_TRUE(w);
    HWND h = w->hwnd();
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_NE(GetForegroundWindow(), h);
    EXPECT_TRUE(exStyle(h) & WS_EX_NOACTIVATE);
    const RECT r = rectOf(h), work = workAreaNear(f.main->hwnd());
    EXPECT_EQ(r.left, work.right - 420 - 16);
    EXPECT_TRUE(f.logged("页面窗口无法在隐藏时加载，创建后立即显示"));
    // Its page still has to load within 4 s.
    f.settle(4s);
    EXPECT_FALSE(f.op->uiAvailable());
}

TEST(OpWindow, APageThatDoesNotLoadWithinFourSecondsGivesTheWindowUp) {
    Fixture f;
    ASSERT_TRUE(f.app);
    Window* w = f.startAndCreate();
    ASSERT_TRUE(w);
    f.settle(3999ms);
    EXPECT_TRUE(f.op->uiAvailable());
    f.settle(1ms);
    EXPECT_FALSE(f.op->uiAvailable());
    EXPECT_EQ(f.unblocks, 1);
    EXPECT_EQ(f.cancels, 0);  // the program closed it: operations go on, their questions are cancelled
    ASSERT_EQ(f.events.size(), 2u);
    EXPECT_EQ(f.events[0].name, "fileOpWindowClosed");
    EXPECT_EQ(f.events[0].data, (nlohmann::json{{"reason", "创建失败"}}));
    EXPECT_EQ(f.events[1].name, "fileOpWindowUnavailable");
    EXPECT_EQ(f.events[1].data, (nlohmann::json{{"reason", "页面加载超时"}}));
    EXPECT_TRUE(f.logged("独立进度窗不可用：页面加载超时"));
    EXPECT_EQ(w->hwnd(), nullptr);
    // The next operation may try again.
    f.op->ensure();
    EXPECT_TRUE(f.op->uiAvailable());
}

TEST(OpWindow, AWindowTheShellCannotCreateMakesQuestionsUnavailable) {
    Fixture f;
    ASSERT_TRUE(f.app);
    f.failCreate = true;
    f.startAndCreate();
    EXPECT_FALSE(f.op->uiAvailable());
    // The program's own window is not started here: its questions are not refused.
    EXPECT_TRUE(test::makeTestProgramOwners().opWindow->canAskInWindow());
    ASSERT_EQ(f.events.size(), 2u);
    EXPECT_EQ(f.events[0].data, (nlohmann::json{{"reason", "创建失败"}}));  // sent although no window existed
    EXPECT_EQ(f.events[1].data, (nlohmann::json{{"reason", "窗口创建失败"}}));
    EXPECT_EQ(f.unblocks, 1);
}

TEST(OpWindow, ClosesHalfASecondAfterTheLastOperationAndANewOneKeepsItOpen) {
    Fixture f;
    ASSERT_TRUE(f.app);
    Window* w = f.startAndCreate();
    ASSERT_TRUE(w);
    f.op->ready();
    f.settle();
    f.active = false;
    f.op->release();
    f.settle(499ms);
    EXPECT_TRUE(w->hwnd());
    // A third operation starts within the delay: the close timer is stopped.
    f.active = true;
    f.op->ensure();
    f.settle(2s);
    EXPECT_TRUE(w->hwnd());
    EXPECT_EQ(f.op->view().window, w);
    f.active = false;
    f.op->release();
    f.settle(500ms);
    EXPECT_EQ(w->hwnd(), nullptr);
    EXPECT_EQ(f.events.back().name, "fileOpWindowClosed");
    EXPECT_EQ(f.events.back().data, (nlohmann::json{{"reason", "操作完成"}}));
    EXPECT_EQ(f.cancels, 0);
    // A timer armed for the closed window does nothing when it fires late.
    const size_t before = f.events.size();
    f.settle(10s);
    EXPECT_EQ(f.events.size(), before);
}

TEST(OpWindow, AWindowLeftWithoutOperationsClosesItselfAfterSixSeconds) {
    Fixture f;
    ASSERT_TRUE(f.app);
    Window* w = f.startAndCreate();
    ASSERT_TRUE(w);
    f.op->ready();
    f.settle(5s);
    EXPECT_TRUE(w->hwnd());  // still running at the check's first half
    f.active = false;        // ended without a release reaching the window
    f.settle(1000ms);        // 6 s after creation
    EXPECT_EQ(w->hwnd(), nullptr);
    EXPECT_TRUE(f.logged("僵尸窗自愈：6s 无操作，主动关闭"));
    EXPECT_EQ(f.events.back().data, (nlohmann::json{{"reason", "僵尸自愈"}}));
}

TEST(OpWindow, QuestionModeCentresActivatesAndFitsTheHeightProgressReturnsToTheCorner) {
    Fixture f;
    ASSERT_TRUE(f.app);
    Window* w = f.startAndCreate();
    ASSERT_TRUE(w);
    HWND h = w->hwnd();
    f.op->ready();
    f.settle();
    ASSERT_TRUE(IsWindowVisible(h));

    f.op->raise();
    f.op->setMode("conflict");
    f.settle();
    const RECT m = rectOf(f.main->hwnd());
    RECT r = rectOf(h);
    EXPECT_EQ(r.right - r.left, 524);
    EXPECT_EQ(r.bottom - r.top, 342);
    EXPECT_EQ(r.left, (m.left + m.right) / 2 - 262);
    EXPECT_EQ(r.top, (m.top + m.bottom) / 2 - 171);
    EXPECT_FALSE(exStyle(h) & WS_EX_NOACTIVATE);

    struct {
        int content, dip;
    } heights[] = {{100, 196}, {900, 736}, {300, 336}};
    for (auto c : heights) {
        f.op->setContentHeight(c.content);
        f.settle();
        r = rectOf(h);
        EXPECT_EQ(r.bottom - r.top, c.dip) << c.content;
        EXPECT_EQ(r.right - r.left, 524) << c.content;
        EXPECT_EQ(r.top, (m.top + m.bottom) / 2 - c.dip / 2) << c.content;
    }

    f.op->setMode("progress");
    f.settle();
    const RECT work = workAreaNear(f.main->hwnd());
    r = rectOf(h);
    EXPECT_EQ(r.left, work.right - 420 - 16);
    EXPECT_EQ(r.top, work.bottom - 256 - 16);
    EXPECT_EQ(r.bottom - r.top, 256);
    EXPECT_TRUE(exStyle(h) & WS_EX_NOACTIVATE);
    f.op->setContentHeight(500);  // ignored in progress mode
    f.settle();
    EXPECT_EQ(f.op->view().height, 256);
    EXPECT_EQ(rectOf(h).bottom - rectOf(h).top, 256);
}

TEST(OpWindow, ADraggedWindowKeepsItsPlaceInsideTheWorkAreaAndANewWindowStartsInTheCorner) {
    Fixture f;
    ASSERT_TRUE(f.app);
    Window* w = f.startAndCreate();
    ASSERT_TRUE(w);
    HWND h = w->hwnd();
    f.op->ready();
    f.settle();
    f.op->drag();
    EXPECT_TRUE(f.op->view().dragged);
    EXPECT_TRUE(f.logged("FileOpWindowDrag: 页面窗口自带边框，不支持由页面拖动"));  // the test surface has its frame
    const RECT work = workAreaNear(f.main->hwnd());
    SetWindowPos(h, nullptr, work.left + 40, work.top + 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    f.op->setMode("elevate");
    f.settle();
    RECT r = rectOf(h);
    EXPECT_EQ(r.left, work.left + 40);
    EXPECT_EQ(r.top, work.top + 30);
    EXPECT_EQ(r.right - r.left, 500);
    SetWindowPos(h, nullptr, work.right - 100, work.bottom - 50, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    f.op->setMode("progress");
    f.settle();
    r = rectOf(h);
    EXPECT_EQ(r.left, work.right - 420);
    EXPECT_EQ(r.top, work.bottom - 256);

    f.op->closeByPage();
    f.settle();
    EXPECT_TRUE(f.logged("× 主动关窗"));
    EXPECT_EQ(f.events.back().data, (nlohmann::json{{"reason", "用户关闭"}}));
    Window* again = f.startAndCreate();
    ASSERT_TRUE(again && again != w);
    f.op->ready();
    f.settle();
    r = rectOf(again->hwnd());
    EXPECT_EQ(r.left, work.right - 420 - 16);
    EXPECT_FALSE(f.op->view().dragged);
}

// ---- closings ------------------------------------------------------------------------------------

TEST(OpWindow, TheUserClosingTheWindowCancelsEveryOperation) {
    Fixture f;
    ASSERT_TRUE(f.app);
    Window* w = f.startAndCreate();
    ASSERT_TRUE(w);
    f.op->ready();
    f.settle();
    const uint64_t gen = f.op->view().generation;
    const size_t events = f.events.size();
    w->close();  // a close of the system, not of the program
    pump();
    EXPECT_EQ(w->hwnd(), nullptr);
    EXPECT_EQ(f.cancels, 1);
    auto v = f.op->view();
    EXPECT_EQ(v.window, nullptr);
    EXPECT_EQ(v.generation, gen + 1);
    EXPECT_EQ(f.events.size(), events);  // no event for a system close
    // A question of an operation still running brings a new window.
    f.op->raise();
    f.settle(220ms);
    EXPECT_EQ(f.created.size(), 2u);
}

TEST(OpWindow, TheLateClosingOfAnOldWindowLeavesItsSuccessorAndTheOperationsAlone) {
    Fixture f;
    ASSERT_TRUE(f.app);
    Window* old = f.startAndCreate();
    ASSERT_TRUE(old);
    // The program closes the window; before its closing has gone through, a new operation
    // creates the next window.
    f.op->closeByPage();
    f.op->ensure();
    f.clock.advance(220ms);
    Window* next = f.op->view().window;
    ASSERT_TRUE(next && next != old);
    EXPECT_TRUE(old->hwnd());
    f.clock.runPosts();  // now the old window's close runs, and its closing event arrives
    pump();
    EXPECT_EQ(old->hwnd(), nullptr);
    EXPECT_EQ(f.cancels, 0);
    EXPECT_EQ(f.op->view().window, next);
    EXPECT_TRUE(next->hwnd());
    f.op->ready();
    f.settle();
    EXPECT_TRUE(IsWindowVisible(next->hwnd()));
}

// ---- behind the real browser -----------------------------------------------------------------------

// The window's page in the host's real browser window: the native window carries the placement and
// the messages but is never shown and never activated, neither for progress nor for a question.
TEST(OpWindow, BehindABrowserWindowTheNativeWindowIsNeverShownNorActivated) {
    if (GetFileAttributesW(L"Z:\\usr\\bin\\chromium") == INVALID_FILE_ATTRIBUTES) {
        GTEST_SKIP() << "no host Chromium at /usr/bin/chromium";
    }
    test::ScratchDir dir("opwin-browser");
    webshell::AppOptions ao;
    ao.name = "opwinbrowser";
    ao.services = &methods();
    ao.userDataDir = dir.file("webview-data");
    ao.disabledBrowserFeatures = {"CalculateNativeWinOcclusion"};
    ao.assetHandler = [](const webshell::HttpRequest& req, webshell::HttpResponse& res) {
        if (req.path != "/") return false;
        res.contentType = "text/html; charset=utf-8";
        res.body = "<!doctype html><title>op</title><script src=\"/__tarvok/runtime.js\"></script>";
        return true;
    };
    auto a = webshell::Application::create(std::move(ao), {"opwinbrowser.exe"});
    ASSERT_TRUE(a && *a);
    std::unique_ptr<webshell::Application> app = std::move(*a);
    webshell::WindowOptions mo;
    mo.hidden = true;  // its placement is all the window needs of it
    Window* main = app->createWindow(mo);
    ASSERT_TRUE(main);

    ManualClock clock;
    bool active = true;
    std::vector<Window*> created;
    OpWinHooks hooks;
    hooks.createWindow = [&](const webshell::WindowOptions& wo) {
        Window* w = app->createWindow(wo);
        created.push_back(w);
        return w;
    };
    hooks.activeNow = [&] { return active; };
    hooks.mainWindow = [&]() -> HWND { return main->hwnd(); };
    auto op = OpWindowController::create(clock, hooks);

    std::vector<std::string> seenShown;  // every moment the native window was visible or in front
    HWND h = nullptr;
    auto check = [&](const char* when) {
        if (h && (IsWindowVisible(h) || GetForegroundWindow() == h)) seenShown.push_back(when);
    };
    op->ensure();
    clock.advance(220ms);
    ASSERT_EQ(created.size(), 1u);
    Window* w = created[0];
    h = w->hwnd();
    ASSERT_TRUE(h && w->behindBrowser());
    EXPECT_TRUE(pumpUntil(
        [&] {
            clock.runPosts();
            check("progress");
            return op->view().loaded;
        },
        60s));
    clock.runPosts();
    pump();
    check("progress");
    EXPECT_TRUE(op->view().shown);
    EXPECT_TRUE(w->isVisible());
    const RECT r = rectOf(h), work = workAreaNear(main->hwnd());
    EXPECT_EQ(r.left, work.right - 420 - 16);  // the placement the browser window follows

    op->raise();
    op->setMode("conflict");
    for (int i = 0; i < 20; ++i) {
        clock.runPosts();
        pump(10ms);
        check("question");
    }
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(seenShown.empty()) << seenShown.front();

    active = false;
    op->release();
    clock.advance(500ms);
    clock.runPosts();
    EXPECT_TRUE(pumpUntil([&] { return w->hwnd() == nullptr; }, 20s));
    op.reset();
    app->destroy();
}
