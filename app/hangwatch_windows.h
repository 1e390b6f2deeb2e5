// The hang watchdog: while long work runs in the background (a file operation, a folder-size
// scan), it checks once a second that the main window's user-interface thread still takes
// messages; a window that stays silent for 1500 ms gets the stacks of all threads of the
// process written to "hang-YYYYMMDD-HHMMSS.txt" in the diagnostics folder, once per hang, and
// a line in the command log.
//
// The dump suspends every other thread to read its stack; a suspended thread may hold the heap
// or loader lock, so the suspended phase runs on a dumper thread made beforehand that touches
// only memory reserved for it, and names modules only once all threads run again.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/app_shell.h"
#include "fs/fileop_hooks.h"

struct HWND__;
typedef HWND__* HWND;

namespace tarvok::hangwatch {

inline constexpr int kHangTickMs = 1000;
inline constexpr int kHangTimeoutMs = 1500;

// Writes a dump now, the thread of `uiWindow` (may be nullptr) named as the main one; gives its
// path, or "（写入失败：…）" when it could not be written.
std::string dumpStacks(const std::string& tag, HWND uiWindow);

// What a watchdog has done since it was made (diagnostics; the tests wait on them).
struct Stats {
    int64_t idleTicks = 0;   // ticks without a window: nothing is asked
    int64_t ticks = 0;       // ticks on which a window was asked
    int64_t answered = 0;    // of them, the ones the window answered
    int64_t unanswered = 0;  // and the ones it did not answer in time
    int64_t dumps = 0;       // dumps written by the loop
    int64_t loops = 0;       // watch loops started
    int openTasks = 0;
    bool running = false;
};

// The watchdog of one instance, made by the composition root; the file system's long work opens
// and closes its tasks.
class Watchdog final : public HangWatch {
public:
    // `window` gives the watched window (the user-facing instance: its main window); nullptr
    // means none yet, and nothing is asked.
    explicit Watchdog(std::function<HWND()> window);
    ~Watchdog() override;  // a running loop stops
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Opens a long task; the tag becomes the current one. The first open task starts the watch loop.
    void add(const std::string& tag) override;
    // Closes a long task (never below 0); the last one stops the loop. The tag stays.
    void done() override;
    std::string currentTag() const;
    Stats stats() const;
    // A dump now, with the watched window's thread as the main one.
    std::string dumpStacks(const std::string& tag) const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tarvok::hangwatch
