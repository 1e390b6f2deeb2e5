// One window of the program: a real Win32 top-level window created from its
// option record, carrying a page surface (the browser window that shows its
// page). Native behaviour (hooks, subclassing, placement) is built on the
// Win32 window; what a browser window can't do is reported as a missing
// surface capability instead of being pretended.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

struct HWND__;
typedef HWND__* HWND;

namespace tarvok::webshell {

struct Rgba {
    uint8_t r = 255, g = 255, b = 255, a = 255;
};

struct WindowOptions {
    std::string name;        // window name (empty for the main window)
    std::string title;
    std::string url = "/";   // page address, relative to the page origin
    bool frameless = false;
    bool resizable = true;
    int minWidth = 0, minHeight = 0;
    int width = 800, height = 600;
    bool hidden = false;
    bool alwaysOnTop = false;
    bool skipTaskbar = false;
    Rgba background;
    bool fileDrops = false;
    bool zoomControl = true;
};

enum class WindowEvent {
    Shown,           // the window became visible
    Hidden,
    CloseRequested,  // the user asked to close it (system close); handlers may keep it open
    Closed,          // the native window is gone
    PageLoaded,      // the page connected (load completed)
    PageClosed,      // the page's browser window went away
    FilesDropped,    // payload: dropped paths
    Minimised,
    Restored,        // back from minimised (to normal or maximised)
    Maximised,
    Moved,           // the window's position changed (not while minimised)
};

// What the page surface can do; a browser app window can't do all a web view can.
struct SurfaceCapabilities {
    bool frameless = false;
    bool alwaysOnTop = false;
    bool hide = false;
    bool minimise = false;
    bool nativeDrops = false;
    // The page loads while its window is hidden. A browser app window opens only when its window
    // is first shown; an embedded web view, or a test opening the launch address, loads at once.
    bool loadsHidden = false;
};

class Window {
public:
    virtual ~Window() = default;
    virtual uint64_t id() const = 0;
    virtual HWND hwnd() const = 0;  // nullptr once the native window is gone
    virtual WindowOptions options() const = 0;
    virtual void markHidden(bool hidden) = 0;  // records the hidden flag in the options

    // Window work; each may be called from any thread (it is carried out on the user-interface thread).
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void focus() = 0;
    virtual void close() = 0;
    virtual void setSize(int width, int height) = 0;
    virtual void setPosition(int x, int y) = 0;
    virtual void maximise() = 0;
    virtual void unminimise() = 0;
    virtual bool isMaximised() const = 0;
    virtual bool isVisible() const = 0;

    // True when the page's own browser window is what the user sees: the native window then stays
    // hidden and never takes the foreground (it still carries messages, hotkeys, the clipboard and
    // the placement), and show, hide and visibility are those of the browser window.
    virtual bool behindBrowser() const { return false; }

    virtual SurfaceCapabilities surfaceCapabilities() const = 0;
    // The launch address of its page (with its single-use token), as handed to the surface.
    virtual std::string launchUrl() const = 0;
    // Loads the page at `url` (relative to the page origin) in place of the current one: a new
    // page session with a fresh single-use token (the last one admits no page any more), whose
    // launch address goes to the surface as at a re-show (a shown window's page opens at once, a
    // hidden browser window's at its next show). Fails when the window is gone or no session
    // could be opened.
    virtual Status setAddress(const std::string& url) = 0;

    using Listener = std::function<void(WindowEvent, const std::vector<std::string>& payload)>;
    // Adds a listener for window events; listeners run on the user-interface thread.
    virtual void on(Listener listener) = 0;
};

}  // namespace tarvok::webshell
