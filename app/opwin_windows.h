// The file-operation window: a small second window of the window shell that shows the progress
// of file operations and their questions (name conflict, elevation) on the page "/?win=op".
// It is created once an operation has run for 220 ms, shown in the bottom-right corner of the
// work area without taking the focus, centred on the main window and activated while it asks,
// fitted to the question's height, and closed 500 ms after the last operation ended.
//
// All its timing goes through `OpWinClock`, so the state machine runs the same against the
// application's timers and against a clock a test advances by hand. Every timer remembers the
// generation at arming; closing or dropping the window counts the generation up, so a late
// timer does nothing.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/app_shell.h"
#include "base/event_emitter.h"
#include "fs/fileop_hooks.h"
#include "webshell/window.h"

namespace tarvok {

class FileOpRegistry;
class PendingAsks;

// The timer source and task runner of the window.
class OpWinClock {
public:
    virtual ~OpWinClock() = default;
    // Runs `fn` once after `delay`; answers an id that is never 0.
    virtual uint64_t arm(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    // A disarmed timer never runs (unless it already started).
    virtual void disarm(uint64_t id) = 0;
    // Runs window work soon, off the caller's task (in the program: on the user-interface thread).
    virtual void post(std::function<void()> fn) = 0;
    virtual std::chrono::steady_clock::time_point now() = 0;
};

// What the window needs from the rest of the program.
struct OpWinHooks {
    std::function<webshell::Window*(const webshell::WindowOptions&)> createWindow;  // nullptr on failure
    std::function<bool()> activeNow;             // a file operation is registered
    std::function<void()> cancelAllOps;          // cancels every operation; must not block the caller
    std::function<void()> unblockPendingAsks;    // answers every waiting question with cancel
    std::shared_ptr<EventEmitter> events;        // the window's events to the pages; none: dropped
    std::function<void(std::string_view line)> log;  // the command log
    std::function<HWND()> mainWindow;            // the main window's native handle, or nullptr
};

// Sizes by mode, in DIP.
struct OpWinSize {
    int width = 420;
    int height = 256;
    bool question = false;
};
OpWinSize opWinSizeForMode(std::string_view mode);

struct winRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// What the placement of the window depends on.
struct OpWinPlacementInput {
    int widthDip = 420, heightDip = 256;
    int dpi = 96;              // 0 counts as 96
    bool dragged = false;
    bool questionMode = false;
    winRect current;           // the window's rectangle now (pixels)
    bool haveWork = false;     // the monitor information could be read
    winRect work;              // the work area of the monitor nearest the main window
    bool haveMain = false;
    winRect main;              // the main window's rectangle
};
struct OpWinPlacement {
    int x = 0, y = 0, width = 0, height = 0;  // pixels
};
int opWinDip(int value, int dpi);
OpWinPlacement opWindowPlacement(const OpWinPlacementInput& in);

// The window options at creation.
webshell::WindowOptions opWindowOptions();

class OpWindowController : public std::enable_shared_from_this<OpWindowController> {
public:
    static std::shared_ptr<OpWindowController> create(OpWinClock& clock, OpWinHooks hooks);

    // For the file operations.
    void ensure();
    void release();
    void raise();
    bool uiAvailable() const;

    // The page methods of the window's own page.
    void ready();
    void drag();
    void setMode(const std::string& mode);
    void setContentHeight(int height);
    void closeByPage();

    // The state, for tests and diagnostics.
    struct View {
        webshell::Window* window = nullptr;
        int width = 0, height = 0;
        bool questionMode = false, dragged = false, shown = false, unavailable = false, loaded = false;
        uint64_t generation = 0;
        bool createPending = false, closePending = false;
    };
    View view() const;

private:
    OpWindowController(OpWinClock& clock, OpWinHooks hooks);
    void createScheduled(uint64_t generation);
    void createWindow();
    void pageLoaded(webshell::Window* w);
    void loadTimedOut(uint64_t generation, webshell::Window* w);
    void idleCheck(uint64_t generation, webshell::Window* w);
    void closeIfIdle(uint64_t generation);
    void close(const std::string& reason);
    void giveUp(const std::string& reason);
    void windowClosing(webshell::Window* w);
    void show(webshell::Window* w, bool activate);
    void showNow(webshell::Window* w, bool activate, int tries);
    void placeNow(webshell::Window* w, int tries);
    OpWinPlacement placementOf(HWND h);
    void log(const std::string& text);
    void emit(const std::string& name, const nlohmann::json& data);
    bool activeNow();

    OpWinClock& clock_;
    const OpWinHooks hooks_;

    mutable std::mutex mu_;  // the window's state; never held while calling out
    webshell::Window* window_ = nullptr;
    int width_ = 420, height_ = 256;
    bool questionMode_ = false;
    bool dragged_ = false;
    bool shown_ = false;
    bool unavailable_ = false;
    bool loaded_ = false;  // the current window's page signalled its load (once)
    uint64_t generation_ = 0;
    uint64_t createTimer_ = 0;
    uint64_t closeTimer_ = 0;
};

// The program's one file-operation window, owned by the program's root: the user-facing instance
// starts it once the application exists and stops it when the application's loop has ended. The
// file operations reach it as their operation window (the registry and the questions are made with
// it), its page's methods through `controller`; while it is stopped, nothing is shown and
// questions may be asked.
class OpWindowSlot final : public OperationWindow {
public:
    // The window's events go to `events`; its timers, posted work and windows are the shell's
    // application's (none before it exists or after it is gone).
    OpWindowSlot(std::shared_ptr<EventEmitter> events, AppShell shell);
    ~OpWindowSlot() override;
    // The window follows the operations of `ops` and releases the questions of `asks` when it gives up.
    void start(std::shared_ptr<FileOpRegistry> ops, std::shared_ptr<PendingAsks> asks);
    void stop();
    std::shared_ptr<OpWindowController> controller() const;

    void ensure() override;
    void release() override;
    void raise() override;
    bool canAskInWindow() override;

private:
    const std::shared_ptr<EventEmitter> events_;
    const AppShell shell_;
    const std::unique_ptr<OpWinClock> clock_;  // outlives the controller, which uses it
    mutable std::mutex mu_;  // guards `controller_`; never held while calling it
    std::shared_ptr<OpWindowController> controller_;
};

}  // namespace tarvok
