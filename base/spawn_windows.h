// Starting a program the user asked for (not one of the program's own helper children): the
// system's process creation with a command line built by base/process or base/cmd_template,
// a working folder, and entries added to the child's environment.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/handles.h"

namespace tarvok {

struct ProcessStart {
    std::string application;  // empty: the command line's first token names the program
    std::string commandLine;
    std::string workDir;      // empty or ".": the caller's own
    std::vector<std::pair<std::string, std::string>> env;  // set (or replaced) in the child's environment
    unsigned long creationFlags = 0;
};

struct StartedProcess {
    UniqueHandle process;
    unsigned long pid = 0;
};

// Carried by the error of a start that the system refused because the program asks for
// elevation (system error 740).
extern const ErrorTag errElevationRequiredTag;

// This process's environment with the entries replaced or added (names compared ignoring case),
// as a block for CreateProcessW with CREATE_UNICODE_ENVIRONMENT.
std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& extra);

// Creates the process (no handles inherited; the start-up block holds only its size). Failure
// carries the system's message.
Result<StartedProcess> startProcess(const ProcessStart& start);

// Runs the process to its end (at most `timeoutMs`), its standard output and error collected
// together. Only the pipe's end is handed to the child.
struct FinishedProcess {
    unsigned long exitCode = 0;
    std::string output;
    bool timedOut = false;
};
Result<FinishedProcess> runToEnd(const ProcessStart& start, unsigned long timeoutMs);

// A long-lived child spoken to over its standard streams: its standard input and output are
// pipes to this process; its standard error goes nowhere, or into a third pipe when
// `pipeErrors` is set (whoever starts it must then keep reading `errors`, or the child stalls
// once the pipe is full). Only the child's own ends are handed to it, so no other child started
// meanwhile keeps these pipes open. A pipe that cannot be made fails with the system's message
// after "创建管道"; a refused start with the system's message.
struct PipedProcess {
    UniqueHandle process;
    unsigned long pid = 0;
    UniqueFile input;   // what is written here reaches the child's standard input
    UniqueFile output;  // the child's standard output
    UniqueFile errors;  // the child's standard error (with pipeErrors only)
};
Result<PipedProcess> startPiped(const ProcessStart& start, bool pipeErrors = false);

}  // namespace tarvok
