// The program's own short-lived helper children ("--map-drive", "--disconnect-drive",
// "--netenum-child"): the executable started hidden and without a console window, its command
// line built by buildCommandLine (so no argument can add another), created suspended, handed to
// the caller's job assignment (the program's one kill-on-close job) and only then resumed.
//
// Its standard input is fed from memory and then closed, so a secret reaches the child neither on
// its command line nor in a file; its standard output and error are collected in memory. All
// three are overlapped pipes of this process that only the child's ends lead out of: the waiting
// call pumps them together with the process handle, so a time limit holds whatever the child
// does, and a pipe end that another child inherited by accident cannot keep the wait open.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/handles.h"

namespace tarvok {

// Puts a started (still suspended) child into the program's kill-on-close job; failures are the
// assigner's own business (the child runs anyway).
using JobAssign = std::function<void(HANDLE process)>;

struct HelperChildStart {
    std::string exe;
    std::vector<std::string> args;  // after the program's own path
    std::string input;              // written to the child's standard input, which is then closed
    JobAssign assignJob;            // may be empty
};

// How a child's run ended.
struct HelperChildEnd {
    bool timedOut = false;   // the limit passed: the child was killed
    bool killed = false;     // `kill` was called (a cancel) before it ended
    unsigned long exitCode = 0;
    std::string out;
    std::string err;
};

class HelperChild {
public:
    // Starts the child; the system's message when it can't be started.
    static Result<std::shared_ptr<HelperChild>> start(const HelperChildStart& start);
    ~HelperChild();
    HelperChild(const HelperChild&) = delete;
    HelperChild& operator=(const HelperChild&) = delete;

    // Waits until the child ends or `limit` passes (the child is then killed), feeding its input
    // and collecting its output meanwhile. Called once, by the task that started it.
    HelperChildEnd finish(std::chrono::milliseconds limit);
    // Ends the child at once; safe from any thread while `finish` runs, and afterwards.
    void kill();
    unsigned long pid() const { return pid_; }

    struct Pipes;  // the overlapped pipes (defined with the pump)

private:
    HelperChild() = default;
    UniqueHandle process_;
    unsigned long pid_ = 0;
    std::unique_ptr<Pipes> pipes_;
    std::mutex killMu_;
    bool killed_ = false;
};

}  // namespace tarvok
