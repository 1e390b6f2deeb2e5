// Running one of the program's own helper children to its end with its streams captured: hidden
// and without a console, inside the program's job and a tree job of its own, one input text
// written to its standard input (then closed), standard output and error read in memory up to a
// cap each, under a time limit at which the child and everything it started are ended.
//
// All three streams are overlapped pipes served by the calling thread alone, so a child that
// floods one stream while the other is full, or that never reads its input, can't stall the run,
// and a grandchild that keeps a stream open can't hold it past the limit.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tarvok {

struct CapturedChild {
    std::string application;  // empty: the command line's first token names the program
    std::string commandLine;
    std::string workDir;      // empty: this process's own
    std::vector<std::pair<std::string, std::string>> env;  // set (or replaced) in the child's environment
    std::string input;        // the whole standard input; empty: closed at once
    std::chrono::milliseconds limit{30000};
    size_t outputCap = 8u << 20;  // bytes kept per stream; more is read and dropped

    // For children watched while they run (background tasks): without a time limit, each chunk
    // of output handed to `onOutput` as it arrives (instead of being collected), and `cancel` (an
    // event; null for none) ending the child and everything it started once it is set.
    bool unlimited = false;
    std::function<void(bool stderrStream, const char* data, size_t size)> onOutput;
    void* cancel = nullptr;
};

struct CapturedRun {
    std::string out, err;
    bool outCut = false, errCut = false;  // the stream went past the cap
    bool timedOut = false;                // the limit ended the child (and its tree)
    bool cancelled = false;               // `cancel` ended the child (and its tree)
    long exitCode = -1;                   // -1 when there is none (ended at the limit)
    // The system's message when waiting for the child's end, or reading its exit code, failed
    // (exitCode is -1 then); empty otherwise.
    std::string waitError;
};

// Fails only when the child can't be started (the system's message); any exit code, and the end
// at the limit, are results. A failure to make the pipe of the child's standard output or error
// wraps an error tagged with one of these, whose message is the system's own.
extern const ErrorTag kChildOutputPipeFailed;
extern const ErrorTag kChildErrorPipeFailed;
Result<CapturedRun> runCaptured(const CapturedChild& child);

// Held while handles meant for one child are inheritable and that child is being created, by
// every start of the program that hands a child pipe ends, so that no other child inherits them
// (it would keep the pipes open for as long as it lives).
std::mutex& childStartMutex();

}  // namespace tarvok
