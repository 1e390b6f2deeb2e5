// The first page load of a plug-in window, watched: a page whose load never completes (its
// browser window started too early, a request lost while the program was busy) is loaded again.
// One watch per window, started when the window opens: it waits for the window's first page
// load up to three times, 3.5 s each; the first two times that run out it sets the window's
// address again (a fresh session and launch token) and waits anew; after the third it gives up
// and the window stays open as it is. A page load, the window closing or the program ending
// ends the watch at once.
//
// The watch waits on a task of its own, so the opener never waits for it, and it reaches the
// window only through the function it was given (which finds the window by its id), never
// holding a lock of its own meanwhile. All its waiting goes through `LoadWatchClock`, so a test
// decides when a wait runs out.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "webshell/window.h"

namespace tarvok {

// How many times the watch waits for the page, and how long each time.
inline constexpr int kPageLoadTries = 3;
inline constexpr std::chrono::milliseconds kPageLoadWait{3500};

// The waits of the watches.
class LoadWatchClock {
public:
    virtual ~LoadWatchClock() = default;
    // Blocks until `done` answers true or `timeout` has passed; answers `done()`.
    virtual bool waitFor(std::chrono::milliseconds timeout, const std::function<bool()>& done) = 0;
    // What some waiter's `done` answers may have changed: every waiter looks again.
    virtual void wake() = 0;
};

// Real waits on the steady clock.
std::shared_ptr<LoadWatchClock> systemLoadWatchClock();

struct LoadWatchHooks {
    // Sets the window's address again; its failure is logged and the watch goes on.
    std::function<Status()> reload;
    // A line of the command log.
    std::function<void(std::string_view)> log;
};

class PageLoadWatch {
public:
    // Starts a watch on a task of its own; the caller hands it the window's events.
    static std::shared_ptr<PageLoadWatch> start(std::shared_ptr<LoadWatchClock> clock, LoadWatchHooks hooks);

    // The window's page loaded, or the window is gone (closed, or the program ends): the watch
    // ends at once, without another reload.
    void end();
    // The watch's task has returned.
    bool finished() const { return finished_.load(); }

private:
    explicit PageLoadWatch(std::shared_ptr<LoadWatchClock> clock) : clock_(std::move(clock)) {}
    void run(const LoadWatchHooks& hooks);

    const std::shared_ptr<LoadWatchClock> clock_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> finished_{false};
};

// Starts the watch of `window` and hooks it to the window's events (its page loading, its
// closing). Call it on the user-interface thread in the same task that created the window, so
// that no page load can come before the hook.
std::shared_ptr<PageLoadWatch> watchPageLoad(webshell::Window& window, std::shared_ptr<LoadWatchClock> clock,
                                             LoadWatchHooks hooks);

}  // namespace tarvok
