// A window of the program as a real Win32 top-level window, built from its
// option record, with its page session and page surface.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "webshell/page_surface.h"
#include "webshell/ui_thread_windows.h"
#include "webshell/window.h"

namespace tarvok::webshell {

class PageServer;

// What a window needs from its application.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual std::shared_ptr<UiThread> ui() = 0;
    // The main window's system close: the application's quit rule decides.
    virtual void mainWindowCloseRequested() = 0;
    // The user's session ends: the application quits for real.
    virtual void sessionEnding() = 0;
};

class NativeWindow final : public Window {
public:
    // Creates the native window on the calling (user-interface) thread and opens its page session;
    // in test mode the launch address is handed to the surface at once, otherwise at the first show.
    static Result<std::unique_ptr<NativeWindow>> create(uint64_t id, const WindowOptions& options, WindowHost& host,
                                                        PageServer& server, std::unique_ptr<PageSurface> surface);
    ~NativeWindow() override;

    uint64_t id() const override { return id_; }
    HWND hwnd() const override;
    WindowOptions options() const override;
    void markHidden(bool hidden) override;

    void show() override;
    void hide() override;
    void focus() override;
    void close() override;
    void setSize(int width, int height) override;
    void setPosition(int x, int y) override;
    void maximise() override;
    void unminimise() override;
    bool isMaximised() const override;
    bool isVisible() const override;
    bool behindBrowser() const override { return behindBrowser_; }

    SurfaceCapabilities surfaceCapabilities() const override { return surface_->capabilities(); }
    std::string launchUrl() const override;
    Status setAddress(const std::string& url) override;
    void on(Listener listener) override;

    bool isMain() const { return options_.name.empty(); }
    // Destroys the native window now (no close request); its page session ends with it.
    void destroyNative();

    // Page session signals, delivered on the user-interface thread.
    void pageConnected(uint64_t session);
    void pageDisconnected(uint64_t session);

    // The procedure of the window class (the NativeWindow sits in the window's extra slot 0).
    static intptr_t __stdcall windowProc(HWND, unsigned, uintptr_t, intptr_t);

private:
    NativeWindow(uint64_t id, const WindowOptions& options, WindowHost& host, PageServer& server,
                 std::unique_ptr<PageSurface> surface);
    intptr_t handle(unsigned msg, uintptr_t wp, intptr_t lp);
    void emit(WindowEvent event, const std::vector<std::string>& payload = {});
    Status openSession();
    void openSurface();
    Status openSurfaceNow();
    void shown();
    void hiddenNow();
    void ended();
    void followSurface(HWND h);
    void browserShown();
    void browserHidden();
    void keepHidden(unsigned& swpFlags);

    const uint64_t id_;
    WindowHost& host_;
    PageServer& server_;
    std::unique_ptr<PageSurface> surface_;
    const bool behindBrowser_;  // the surface owns a browser window: the native window is never shown
    void* brush_ = nullptr;  // HBRUSH of the background colour

    mutable std::mutex mu_;  // guards the fields below (read from any thread)
    HWND hwnd_ = nullptr;
    WindowOptions options_;
    std::string launchUrl_;
    std::vector<Listener> listeners_;

    // User-interface thread only.
    bool urlUsed_ = false;         // the current launch address went to the surface
    bool surfaceOpen_ = false;     // a browser window shows the page
    bool closingSurface_ = false;  // we asked the browser window to close (hide, destroy)
    bool iconic_ = false;          // the last WM_SIZE was a minimise
    uint64_t session_ = 0;         // generation of the page session; signals of older ones are stale
    // Behind a browser: the window is shown to the user (its browser window is asked for), read from any thread.
    std::atomic<bool> browserShown_{false};
    bool showPending_ = false;  // UI thread: a show taken over from the system, not announced yet
};

}  // namespace tarvok::webshell
