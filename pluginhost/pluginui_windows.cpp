/*
 * Opens plug-in pages in windows of their own and keeps a table of them by page token and, where
 * given, by toggle key. Opening makes the window, enters it in the table and attaches its listener
 * in one task of the user-interface thread; the listener takes the entry out again when the window
 * closes. The table sits behind a mutex in a state that listeners hold weakly, so an event that
 * comes after the owner is gone does nothing. Moves and edge resizes bypass the table and are
 * handed to the system by window handle.
 */
#include "pluginhost/pluginui_windows.h"

#include <winsock2.h>
#include <windows.h>

#include "base/diag_windows.h"
#include "pluginhost/pluginui_http.h"
#include "plugins/manifest.h"
#include "webshell/application.h"

namespace tarvok {

namespace {

constexpr int kDefaultWidth = 960, kDefaultHeight = 660;
constexpr int kMinWidth = 640, kMinHeight = 420;

struct EdgeCode {
    std::string_view edge;
    int code;
};
constexpr EdgeCode kEdges[] = {{"n", HTTOP},     {"s", HTBOTTOM},      {"w", HTLEFT},       {"e", HTRIGHT},
                               {"nw", HTTOPLEFT}, {"ne", HTTOPRIGHT}, {"sw", HTBOTTOMLEFT}, {"se", HTBOTTOMRIGHT}};

// What a press on the window's caption or edge would start: the system's own loop, which runs
// inside the SendMessage until the mouse button is released.
void startSystemLoop(HWND window, int hitCode, const UiRunner& onUi) {
    onUi([window, hitCode] {
        // Mouse capture belongs to a thread, so this has to run on the window's own one. While
        // another window there holds the capture, the loop started below would not get the mouse.
        ReleaseCapture();
        SendMessageW(window, WM_NCLBUTTONDOWN, WPARAM(hitCode), 0);
    });
}

// Sets the address of the window `id` again, on the user-interface thread, finding the window
// among the application's open ones: a window that closed meanwhile is not reached.
std::function<Status()> reloadOf(std::function<webshell::Application*()> appOf, uint64_t id, std::string url) {
    // The window is remembered by id, not by pointer, because the reload may be asked for long
    // after the window was destroyed.
    return [appOf = std::move(appOf), id, url = std::move(url)]() -> Status {
        webshell::Application* app = appOf ? appOf() : nullptr;
        if (!app) return fail("应用未初始化");
        // Stands unless the loop below finds the id. The task may write to this local because
        // dispatchSync returns only after it has run.
        Status result = fail("插件窗口已关闭");
        app->dispatchSync([&] {
            for (webshell::Window* w : app->windows())
                if (w->id() == id) result = w->setAddress(url);
        });
        return result;
    };
}

}  // namespace

std::string pluginWindowName(const std::string& token) { return "extplugin-" + token.substr(0, 12); }

webshell::WindowOptions pluginWindowOptions(const ActionManifest& m, const std::string& title, const std::string& token,
                                            const std::string& pageUrl) {
    webshell::WindowOptions o;
    o.name = pluginWindowName(token);
    o.title = title;
    // Both values are encoded so that a "?" or "&" inside the page's address stays part of `page`
    // and doesn't start another parameter of the host page.
    o.url = "/?win=plugin&page=" + percentEncoded(pageUrl) + "&title=" + percentEncoded(title);
    // Zero and negative sizes count as not given. The cap is applied while the value is still 64
    // bits wide, so the conversion to int can't overflow.
    o.width = m.width >= 1 ? int(std::min<int64_t>(m.width, 16384)) : kDefaultWidth;
    o.height = m.height >= 1 ? int(std::min<int64_t>(m.height, 16384)) : kDefaultHeight;
    // Width and height are judged separately: a width of 500 makes 500 the minimum, while 800 or
    // no width leaves it at 640.
    o.minWidth = m.width >= 1 && m.width < kMinWidth ? int(m.width) : kMinWidth;
    o.minHeight = m.height >= 1 && m.height < kMinHeight ? int(m.height) : kMinHeight;
    o.frameless = m.frameless;
    o.alwaysOnTop = m.alwaysOnTop;
    o.fileDrops = m.fileDrop;
    o.background = webshell::Rgba{243, 243, 243, 255};
    return o;
}

int resizeEdgeHitCode(std::string_view edge) {
    for (const auto& e : kEdges)
        if (e.edge == edge) return e.code;
    // No entry of the table has the code 0, so callers can take it as "no such edge".
    return 0;
}

void extWindowDragMove(HWND window, const UiRunner& onUi) {
    if (!window) return;
    startSystemLoop(window, HTCAPTION, onUi);
}

void extWindowResizeEdge(HWND window, std::string_view edge, const UiRunner& onUi) {
    const int code = resizeEdgeHitCode(edge);
    if (!code || !window || IsZoomed(window)) return;
    startSystemLoop(window, code, onUi);
}

// ---- the table of plug-in windows -----------------------------------------------------------

PluginWindows::PluginWindows(PluginWindowHooks hooks, std::function<void(const std::string&, std::vector<std::string>)> dropped)
    : hooks_(std::move(hooks)), state_(std::make_shared<State>()) {
    // Set before any listener exists and not changed afterwards, which is why listeners read it
    // without the mutex.
    state_->dropped = std::move(dropped);
}

bool PluginWindows::appReady() const { return hooks_.app && hooks_.app(); }

Status PluginWindows::open(const std::string& token, const webshell::WindowOptions& options, const std::string& toggleKey) {
    webshell::Application* app = hooks_.app ? hooks_.app() : nullptr;
    if (!app) return fail("应用未初始化");
    webshell::Window* w = nullptr;
    // Made and hooked in one task of the user-interface thread, where the window's events are
    // delivered: none of them (its page loading, its closing) can come before the hooks.
    app->dispatchSync([&] {
        w = app->createWindow(options);
        if (!w) return;
        {
            // Held for the two entries only: a Closed event takes the same mutex, which one thread
            // can't lock twice.
            std::lock_guard lock(state_->mu);
            state_->byToken[token] = Entry{w, toggleKey};
            if (!toggleKey.empty()) state_->byToggle[toggleKey] = token;
        }
        listen(w, token);
        if (hooks_.loadClock)
            watchPageLoad(*w, hooks_.loadClock,
                          LoadWatchHooks{reloadOf(hooks_.app, w->id(), options.url), [](std::string_view line) { cmdDiag(line); }});
    });
    if (!w) return fail("插件窗口创建失败");
    if (options.frameless && hooks_.frameless) hooks_.frameless(w);
    // A window that went away before its listener was there (its page's browser closed at once).
    if (!w->hwnd()) {
        std::lock_guard lock(state_->mu);
        // Harmless when the listener did hear the closing and has already removed the entry.
        state_->forgetLocked(token, w);
        return fail("插件窗口已关闭");
    }
    return {};
}

void PluginWindows::listen(webshell::Window* window, const std::string& token) {
    std::weak_ptr<State> weak = state_;
    // The window pointer is captured only to be compared with the table's entry; the handler
    // doesn't use the window through it.
    window->on([weak, window, token](webshell::WindowEvent event, const std::vector<std::string>& payload) {
        auto state = weak.lock();
        if (!state) return;
        if (event == webshell::WindowEvent::FilesDropped) {
            // Called without the mutex, so the receiver may call back into the table.
            if (!payload.empty() && state->dropped) state->dropped(token, payload);
            return;
        }
        if (event != webshell::WindowEvent::Closed) return;
        std::lock_guard lock(state->mu);
        state->forgetLocked(token, window);
    });
}

void PluginWindows::State::forgetLocked(const std::string& token, const webshell::Window* window) {
    auto it = byToken.find(token);
    // A token opened again has its entry overwritten by the new window. The old window's late
    // Closed event then fails this comparison and leaves the new entry alone.
    if (it == byToken.end() || it->second.window != window) return;
    // The key may meanwhile lead to another page that was opened under it; then it stays. An empty
    // key was not entered, so nothing is found for it.
    if (auto t = byToggle.find(it->second.toggleKey); t != byToggle.end() && t->second == token) byToggle.erase(t);
    byToken.erase(it);
}

// Found and erased under one lock, so of two simultaneous calls only one gets the token. The
// window itself stays open and in the token table, where close can still find it.
std::optional<std::string> PluginWindows::takeToggle(const std::string& key) {
    std::lock_guard lock(state_->mu);
    auto it = state_->byToggle.find(key);
    if (it == state_->byToggle.end()) return std::nullopt;
    std::string token = std::move(it->second);
    state_->byToggle.erase(it);
    return token;
}

webshell::Window* PluginWindows::find(const std::string& token) const {
    std::lock_guard lock(state_->mu);
    auto it = state_->byToken.find(token);
    // An entry whose window has already lost its handle counts as no window, even before its
    // Closed event has removed it.
    return it == state_->byToken.end() || !it->second.window->hwnd() ? nullptr : it->second.window;
}

bool PluginWindows::close(const std::string& token) {
    webshell::Window* w = find(token);
    webshell::Application* app = hooks_.app ? hooks_.app() : nullptr;
    if (!w || !app) return false;
    // Queued, not awaited: the caller may hold a page request, or run on the user-interface
    // thread inside another window's event.
    app->dispatchAsync([w] { w->close(); });
    return true;
}

void PluginWindows::onUi(std::function<void()> fn) const {
    if (webshell::Application* app = hooks_.app ? hooks_.app() : nullptr) app->dispatchSync(std::move(fn));
}

size_t PluginWindows::size() const {
    std::lock_guard lock(state_->mu);
    return state_->byToken.size();
}

}  // namespace tarvok
