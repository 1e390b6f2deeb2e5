// Plug-in pages in windows of their own, against real parts: a window-shell application in test
// mode (real native windows, the launch addresses written to a file), plug-in folders written by
// the test, and the plug-in routes over a real page server reached by a raw HTTP client. The test
// thread is the application's user-interface thread: it pumps messages while a request runs. The
// windows' page-load watches wait on a clock whose waits run out only when a test says.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <future>

#include "pluginhost/pluginui.h"
#include "pluginhost/pluginui_http.h"
#include "plugins/plugin_folders.h"
#include "tests/app/window_fixture.h"
#include "tests/pluginhost/step_load_clock.h"
#include "tests/plugins/plugin_test_support.h"
#include "tests/support/raw_http.h"
#include "tests/support/test_support.h"
#include "webshell/method_table.h"
#include "webshell/page_server.h"

using namespace tarvok;
using namespace tarvok::test;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The press messages a window got (WM_NCLBUTTONDOWN's hit-test codes), kept from the system so
// that no real move or resize loop waits for a mouse button here.
std::vector<int>* gPresses = nullptr;
WNDPROC gShellProc = nullptr;
LRESULT CALLBACK recordPresses(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCLBUTTONDOWN) {
        gPresses->push_back(int(wp));
        return 0;
    }
    return CallWindowProcW(gShellProc, h, msg, wp, lp);
}

// A drop of `paths` as the shell hands it to a window.
HGLOBAL dropOf(const std::vector<std::wstring>& paths) {
    size_t chars = 1;
    for (const auto& p : paths) chars += p.size() + 1;
    HGLOBAL g = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
    auto* d = static_cast<DROPFILES*>(GlobalLock(g));
    d->pFiles = sizeof(DROPFILES);
    d->fWide = TRUE;
    auto* at = reinterpret_cast<wchar_t*>(d + 1);
    for (const auto& p : paths) {
        wcscpy(at, p.c_str());
        at += p.size() + 1;
    }
    GlobalUnlock(g);
    return g;
}

class PluginWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(shell.app);
        root = scratch.path() + "\\plugins";
        writePage("win", json{{"uiMode", "Window"}, {"width", 500}, {"height", 2000}, {"alwaysOnTop", true}, {"fileDrop", true}});
        writePage("framed", json{{"uiMode", "window"}, {"frameless", true}});
        writePage("toggle", json{{"uiMode", "window"}, {"toggleHotkey", true}});
        writePage("layer", json{{"toggleHotkey", true}});
        folders = std::make_shared<PluginFolders>(foldersOf(root, "builtin"));
        PluginWindowHooks hooks{[this] { return appGone ? nullptr : shell.app.get(); },
                                [this](webshell::Window* w) { framelessMade.push_back(w); },
                                [this] { ++repaints; }, loadClock};
        pages = std::make_shared<PluginPages>(folders, PluginPageServices{
            [this](const std::string& name, const json& payload) {
                events.push_back({name, payload});
                return true;
            },
            [this] { return server ? server->pluginOrigin() : std::string(); }, hooks});
        bindPluginPageMethods(table, pages);
        webshell::PageServerConfig cfg;
        cfg.methods = &table;
        cfg.pageHandler = [](const webshell::HttpRequest&, webshell::HttpResponse&) { return false; };
        cfg.pluginHandler = [p = pages](const webshell::HttpRequest& req, webshell::HttpResponse& res) { return p->serve(req, res); };
        auto started = webshell::PageServer::start(std::move(cfg));
        ASSERT_TRUE(started) << started.error().message();
        server = std::move(*started);
        port = originPort(server->pluginOrigin());
    }
    void TearDown() override {
        if (gShellProc) {
            for (HWND h : subclassed)
                if (IsWindow(h)) SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(gShellProc));
            gShellProc = nullptr;
        }
        shell.app->destroy();
        pumpMessages();
        server.reset();
    }

    void writePage(const std::string& id, json extra) {
        json m = {{"id", id}, {"name", "窗口 " + id}, {"type", "action"}, {"cmd", actionfixExe()}, {"label", id}, {"ui", "index.html"}};
        m.update(extra);
        const std::string dir = writePlugin(root, id, m.dump());
        writeBytes(dir + "\\index.html", "<html><body>page " + id + "</body></html>");
    }
    json openOk(const std::string& id, const std::string& menu = "") {
        auto r = pages->openAction("", id, scratch.path(), "", json::array({scratch.path() + "\\a.txt"}).dump(), menu);
        EXPECT_TRUE(r) << (r ? "" : r.error().message());
        pumpMessages();
        return r ? *r : json();
    }
    // A request served while this thread pumps the window messages its route may dispatch.
    RawReply request(const std::string& method, const std::string& target, const std::string& body = {}) {
        auto f = std::async(std::launch::async, [=, this] {
            return rawHttp(port, method, target, {{"Content-Type", "application/json"}}, body);
        });
        EXPECT_TRUE(pumpUntil([&] { return f.wait_for(0ms) == std::future_status::ready; }));
        return f.get();
    }
    RawReply post(const std::string& route, const json& body) { return request("POST", "/extplugin/api/" + route, body.dump()); }
    int sessionStatus(const std::string& token) { return request("GET", "/extplugin/api/session?token=" + token).status; }
    bool closes(webshell::Window* w) { return pumpUntil([&] { return !w->hwnd(); }, 10s); }
    void recordPressesOf(HWND h) {
        gPresses = &presses;
        gShellProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&recordPresses)));
        subclassed.push_back(h);
    }

    // The windows' page-load watches wait until a test lets a wait run out.
    std::shared_ptr<StepLoadClock> loadClock = std::make_shared<StepLoadClock>();
    WindowApp shell{"pgwin"};
    ScratchDir scratch{"pgwin"};
    std::string root;
    std::shared_ptr<PluginFolders> folders;
    std::shared_ptr<PluginPages> pages;
    webshell::MethodTable table{"main.FileService.", {"ActionOpenUI", "PreviewOpen"}};
    std::unique_ptr<webshell::PageServer> server;
    int port = 0;
    bool appGone = false;
    std::vector<std::pair<std::string, json>> events;
    std::vector<webshell::Window*> framelessMade;
    int repaints = 0;
    std::vector<int> presses;
    std::vector<HWND> subclassed;
};

TEST_F(PluginWindowsTest, AWindowShapedByTheManifestShowsThePluginPage) {
    const json r = openOk("win");
    ASSERT_EQ(r["mode"], "window");
    const std::string token = r["token"];
    EXPECT_EQ(r.size(), 2u);
    webshell::Window* w = pages->windows().find(token);
    ASSERT_TRUE(w && w->hwnd());
    const webshell::WindowOptions o = w->options();
    EXPECT_EQ(o.name, "extplugin-" + token.substr(0, 12));
    EXPECT_EQ(o.title, "窗口 win");
    // A given width under 640 is its own minimum; a height over 420 keeps the minimum of 420.
    EXPECT_EQ(std::make_pair(o.width, o.minWidth), std::make_pair(500, 500));
    EXPECT_EQ(std::make_pair(o.height, o.minHeight), std::make_pair(2000, 420));
    const LONG_PTR ex = GetWindowLongPtrW(w->hwnd(), GWL_EXSTYLE);
    EXPECT_TRUE(ex & WS_EX_TOPMOST);
    EXPECT_TRUE(ex & WS_EX_ACCEPTFILES);
    EXPECT_EQ(GetWindowLongPtrW(w->hwnd(), GWL_STYLE) & WS_POPUP, 0);
    EXPECT_EQ(windowRect(w->hwnd()).right - windowRect(w->hwnd()).left, 500);
    EXPECT_TRUE(framelessMade.empty());

    // Its launch address is the host page carrying the plug-in page's address on the plug-in
    // origin, which serves the page for the window's token.
    const auto lines = shell.mode.lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string pageUrl = server->pluginOrigin() + "/extplugin/win/index.html?token=" + token;
    EXPECT_NE(lines[0].find("/?win=plugin&page=" + percentEncoded(pageUrl) + "&title=" + percentEncoded("窗口 win")),
              std::string::npos) << lines[0];
    const RawReply served = request("GET", "/extplugin/win/index.html?token=" + token);
    EXPECT_EQ(served.status, 200);
    EXPECT_NE(served.body.find("page win"), std::string::npos);

    // Default size and a frameless window: 960 x 660, minimum 640 x 420, the program's frameless parts.
    webshell::Window* f = pages->windows().find(openOk("framed")["token"]);
    ASSERT_TRUE(f);
    EXPECT_EQ(std::make_tuple(f->options().width, f->options().height, f->options().minWidth, f->options().minHeight),
              std::make_tuple(960, 660, 640, 420));
    EXPECT_TRUE(GetWindowLongPtrW(f->hwnd(), GWL_STYLE) & WS_POPUP);
    EXPECT_FALSE(GetWindowLongPtrW(f->hwnd(), GWL_EXSTYLE) & (WS_EX_TOPMOST | WS_EX_ACCEPTFILES));
    EXPECT_EQ(framelessMade, std::vector<webshell::Window*>{f});
}

// A window's closing leaves its page session: the page's token works after its window has gone,
// however it went, and so do the page's background tasks.
TEST_F(PluginWindowsTest, ClosingTheWindowLeavesItsSession) {
    // The page's close route closes its window; the token still works.
    const std::string a = openOk("win")["token"];
    webshell::Window* wa = pages->windows().find(a);
    ASSERT_TRUE(wa);
    EXPECT_EQ(post("close", json{{"token", a}}).json(), (json{{"ok", true}, {"mode", "window"}}));
    EXPECT_TRUE(closes(wa));
    EXPECT_EQ(repaints, 1);
    EXPECT_TRUE(pumpUntil([&] { return !pages->windows().find(a); }));
    EXPECT_EQ(sessionStatus(a), 200);
    // Without its window the page's close route answers as for an overlay.
    EXPECT_EQ(post("close", json{{"token", a}}).json(), (json{{"ok", true}, {"mode", "layer"}}));

    // Closed by the system (as when the user closes its browser window): the token still works,
    // and the task the page started runs on.
    const std::string b = openOk("win")["token"];
    webshell::Window* wb = pages->windows().find(b);
    ASSERT_TRUE(wb);
    const std::string task = post("runstart", json{{"token", b}, {"args", {"--sleep", "600000"}}}).json()["task"];
    PostMessageW(wb->hwnd(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(closes(wb));
    EXPECT_EQ(sessionStatus(b), 200);
    EXPECT_EQ(request("GET", "/extplugin/api/runpoll?token=" + b + "&task=" + task).json()["done"], false);
    EXPECT_EQ(post("runcancel", json{{"token", b}, {"task", task}}).json()["ok"], true);
    EXPECT_TRUE(pumpUntil([&] { return pages->windows().size() == 0; }));
    EXPECT_EQ(pages->sessions().size(), 2u);
}

TEST_F(PluginWindowsTest, ToggleOpensAndClosesAndNeedsTheApplication) {
    const json first = openOk("toggle");
    webshell::Window* w = pages->windows().find(first["token"]);
    ASSERT_TRUE(w);
    EXPECT_EQ(openOk("toggle"), (json{{"mode", "window"}, {"toggled", true}}));
    EXPECT_TRUE(closes(w));
    EXPECT_EQ(sessionStatus(first["token"]), 200);
    const json third = openOk("toggle");
    EXPECT_EQ(third["mode"], "window");
    EXPECT_TRUE(pages->windows().find(third["token"]));
    // Another menu key is another toggle entry.
    EXPECT_EQ(openOk("toggle", "other")["mode"], "window");
    EXPECT_EQ(pages->windows().size(), 2u);
    // The toggle of an overlay page opens a new overlay every time.
    EXPECT_EQ(openOk("layer")["mode"], "layer");
    EXPECT_EQ(openOk("layer")["mode"], "layer");

    // Without the application a window page fails and leaves no session behind.
    appGone = true;
    const size_t sessions = pages->sessions().size();
    auto r = pages->openAction("", "win", "", "", "", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "应用未初始化");
    EXPECT_EQ(pages->sessions().size(), sessions);
    EXPECT_EQ(openOk("layer")["mode"], "layer");
}

TEST_F(PluginWindowsTest, WindowRoutesActOnThePagesOwnWindow) {
    const std::string token = openOk("framed")["token"];
    webshell::Window* w = pages->windows().find(token);
    ASSERT_TRUE(w);
    recordPressesOf(w->hwnd());

    EXPECT_EQ(post("drag", json{{"token", token}}).json(), (json{{"ok", true}}));
    EXPECT_EQ(post("resize", json{{"token", token}, {"edge", "se"}}).json(), (json{{"ok", true}}));
    EXPECT_EQ(post("resize", json{{"token", token}, {"edge", "nw"}}).json(), (json{{"ok", true}}));
    EXPECT_EQ(post("resize", json{{"token", token}, {"edge", "north"}}).json()["error"], "非法 edge");
    EXPECT_EQ(presses, (std::vector<int>{HTCAPTION, HTBOTTOMRIGHT, HTTOPLEFT}));

    // Maximised: no edge resize, but the move still starts; the second toggle restores.
    EXPECT_EQ(post("maximize", json{{"token", token}}).json(), (json{{"ok", true}, {"maximized", true}}));
    EXPECT_TRUE(IsZoomed(w->hwnd()));
    EXPECT_EQ(post("resize", json{{"token", token}, {"edge", "n"}}).json(), (json{{"ok", true}}));
    EXPECT_EQ(post("drag", json{{"token", token}}).json(), (json{{"ok", true}}));
    EXPECT_EQ(presses, (std::vector<int>{HTCAPTION, HTBOTTOMRIGHT, HTTOPLEFT, HTCAPTION}));
    EXPECT_EQ(post("maximize", json{{"token", token}}).json(), (json{{"ok", true}, {"maximized", false}}));
    EXPECT_FALSE(IsZoomed(w->hwnd()));

    // A page in an overlay has no window: the answers of a page without one, and its close is
    // the overlay's.
    const std::string layer = openOk("layer")["token"];
    EXPECT_EQ(post("maximize", json{{"token", layer}}).json(), (json{{"ok", true}, {"maximized", false}}));
    EXPECT_EQ(post("resize", json{{"token", layer}, {"edge", "s"}}).json(), (json{{"ok", true}}));
    EXPECT_EQ(post("close", json{{"token", layer}}).json(), (json{{"ok", true}, {"mode", "layer"}}));
    EXPECT_EQ(sessionStatus(layer), 200);
    EXPECT_EQ(presses.size(), 4u);
    appGone = true;
    EXPECT_EQ(post("drag", json{{"token", token}}).json(), (json{{"ok", false}}));
}

TEST_F(PluginWindowsTest, FilesDroppedOntoTheWindowWaitForItsPage) {
    const std::string token = openOk("win")["token"];
    webshell::Window* w = pages->windows().find(token);
    ASSERT_TRUE(w);
    PostMessageW(w->hwnd(), WM_DROPFILES, WPARAM(dropOf({L"C:\\one.txt"})), 0);
    PostMessageW(w->hwnd(), WM_DROPFILES, WPARAM(dropOf({L"C:\\二.txt", L"D:\\three"})), 0);
    ASSERT_TRUE(pumpUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events[0], (std::pair<std::string, json>{"pluginFilesDropped", json{{"token", token}, {"files", {"C:\\one.txt"}}}}));
    EXPECT_EQ(events[1].second["files"], (json{"C:\\二.txt", "D:\\three"}));
    // Only the newer drop is pending, and it is taken once.
    EXPECT_EQ(request("GET", "/extplugin/api/drop?token=" + token).json()["files"], (json{"C:\\二.txt", "D:\\three"}));
    EXPECT_EQ(request("GET", "/extplugin/api/drop?token=" + token).json()["files"], json::array());
}

// A window whose page never connects is loaded again twice, each time at a fresh launch address
// whose token alone admits the page; the page connecting ends the watch, and so does the window
// closing. The launch addresses are the test-mode lines of the real window.
TEST_F(PluginWindowsTest, APageThatNeverLoadsIsLoadedAgainWithAFreshToken) {
    const std::string token = openOk("win")["token"];
    webshell::Window* w = pages->windows().find(token);
    ASSERT_TRUE(w);
    auto waitsAre = [&](int begun) {
        return pumpUntil([&] {
            const auto v = loadClock->view();
            return v.begun == begun && v.blocked == 1;
        });
    };
    ASSERT_TRUE(waitsAre(1));
    for (int reset = 1; reset <= 2; ++reset) {
        loadClock->runOut();
        ASSERT_TRUE(waitsAre(reset + 1));
    }
    const auto lines = shell.mode.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(w->launchUrl(), lines[2]);
    for (size_t i = 1; i < lines.size(); ++i) {
        // The same page address, with a token of its own.
        EXPECT_EQ(lines[i].substr(0, lines[i].find("t=")), lines[0].substr(0, lines[0].find("t="))) << lines[i];
        EXPECT_NE(tokenOf(lines[i]), tokenOf(lines[i - 1]));
    }
    EXPECT_NE(lines[0].find("/?win=plugin&page="), std::string::npos) << lines[0];
    // The tokens of the earlier addresses admit no page any more.
    for (size_t i = 0; i < 2; ++i) {
        const RawReply refused = rawHttp(portOf(lines[i]), "POST", "/__tarvok/session", {{"Content-Type", "application/json"}},
                                         json{{"token", tokenOf(lines[i])}, {"nonce", "late"}}.dump());
        EXPECT_EQ(refused.status, 403) << lines[i] << " " << refused.body;
    }

    // The page of the last address connects during the third wait: the watch ends there.
    {
        PageConnection page(lines[2]);
        ASSERT_TRUE(pumpUntil([&] { return loadClock->view().results.size() == 3; }));
        EXPECT_EQ(loadClock->view().results, (std::vector<bool>{false, false, true}));
        PostMessageW(w->hwnd(), WM_CLOSE, 0, 0);
        EXPECT_TRUE(closes(w));  // the host page's stream ends with its window
    }
    // A closed window takes no address.
    EXPECT_FALSE(w->setAddress(w->options().url));
    EXPECT_EQ(shell.mode.lines().size(), 3u);

    // A window that closes while its watch waits: the watch ends without setting its address.
    webshell::Window* other = pages->windows().find(openOk("win")["token"]);
    ASSERT_TRUE(other);
    ASSERT_TRUE(waitsAre(4));
    PostMessageW(other->hwnd(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(closes(other));
    ASSERT_TRUE(pumpUntil([&] { return loadClock->view().results.size() == 4; }));
    EXPECT_TRUE(loadClock->view().results.back());
    EXPECT_EQ(shell.mode.lines().size(), 4u);

    // The program ending while a watch waits ends it too.
    ASSERT_TRUE(pages->windows().find(openOk("win")["token"]));
    ASSERT_TRUE(waitsAre(5));
    shell.app->destroy();
    EXPECT_TRUE(loadClock->await([](const auto& v) { return v.results.size() == 5 && v.results.back(); }));
    EXPECT_EQ(shell.mode.lines().size(), 5u);
}

}  // namespace
