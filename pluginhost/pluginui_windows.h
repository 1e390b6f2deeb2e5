// Plug-in pages in windows of their own: the window's options from the plug-in's manifest, the
// table of open plug-in windows (by page token, and by toggle key for plug-ins that a second open
// closes again), files dropped onto them, and the native move and edge resize that the page's
// window routes start.
//
// The window is a window of the program like the main one: its page is the program's own host
// page ("/?win=plugin") on the main origin, which shows the plug-in page from the plug-in origin
// in a frame filling the window; the plug-in page reaches only its routes there, never the host
// page or its methods. Closing a window leaves its page session (and the page's background
// tasks) as they are: the token keeps working.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pluginhost/pluginui_loadwatch.h"
#include "webshell/window.h"

namespace tarvok::webshell {
class Application;
}

namespace tarvok {

struct ActionManifest;

// What plug-in windows reach of the rest of the program, given by the composition root.
struct PluginWindowHooks {
    // The application; nullptr while there is none.
    std::function<webshell::Application*()> app;
    // Makes a frameless window's borderless chrome and edge resizing (the program's window parts).
    std::function<void(webshell::Window*)> frameless;
    // A plug-in window closed by its page: the main window repaints what it left.
    std::function<void()> closedByPage;
    // The waits of the watch of each window's first page load; none: windows are not watched.
    std::shared_ptr<LoadWatchClock> loadClock;
};

// "extplugin-" and the first 12 characters of the token.
std::string pluginWindowName(const std::string& token);

// The options of a page's window: the manifest's size (960 x 660 when not given; a given size
// below 640 x 420 is itself the minimum), frameless, always on top and file drops, the title, and
// the host page's address carrying the plug-in page's address `pageUrl`.
webshell::WindowOptions pluginWindowOptions(const ActionManifest& m, const std::string& title, const std::string& token,
                                            const std::string& pageUrl);

// The system hit-test code that starts a resize from an edge ("n", "s", "w", "e", "nw", "ne",
// "sw", "se"); 0 for any other name.
int resizeEdgeHitCode(std::string_view edge);

// Runs window work on the user-interface thread and waits for it.
using UiRunner = std::function<void(std::function<void()>)>;
// The system's own move loop of `window`, as a press on its caption starts it; returns when the
// mouse button is released. A null handle does nothing.
void extWindowDragMove(HWND window, const UiRunner& onUi);
// The system's own resize loop from `edge`; an unknown edge, a maximised window or a null handle
// does nothing.
void extWindowResizeEdge(HWND window, std::string_view edge, const UiRunner& onUi);

class PluginWindows {
public:
    // `dropped` hears the files dropped onto a window opened with file drops.
    PluginWindows(PluginWindowHooks hooks,
                  std::function<void(const std::string& token, std::vector<std::string> paths)> dropped);

    bool appReady() const;
    // Opens the window of `token`; `toggleKey`, when not empty, enters it in the toggle table. The
    // window's first page load is watched (pluginui_loadwatch.h).
    Status open(const std::string& token, const webshell::WindowOptions& options, const std::string& toggleKey);
    // Removes and answers the token of the window open under a toggle key.
    std::optional<std::string> takeToggle(const std::string& key);
    // The open window of a page; nullptr when it has none.
    webshell::Window* find(const std::string& token) const;
    // Closes the page's window on the user-interface thread without waiting; false when it has none.
    bool close(const std::string& token);
    // Runs `fn` on the user-interface thread and waits (nothing when there is no application).
    void onUi(std::function<void()> fn) const;
    size_t size() const;
    const PluginWindowHooks& hooks() const { return hooks_; }

private:
    struct Entry {
        webshell::Window* window = nullptr;
        std::string toggleKey;
    };
    // Shared with the windows' listeners, which may outlive this object.
    struct State {
        std::mutex mu;
        std::map<std::string, Entry> byToken;
        std::map<std::string, std::string> byToggle;  // toggle key -> token
        // Forgets the entry of `token` when it is still `window`'s; under `mu`.
        void forgetLocked(const std::string& token, const webshell::Window* window);
        std::function<void(const std::string&, std::vector<std::string>)> dropped;
    };
    void listen(webshell::Window* window, const std::string& token);

    PluginWindowHooks hooks_;
    std::shared_ptr<State> state_;
};

}  // namespace tarvok
