// The update helper: the program started again with "--apply-update" after it handed over a
// downloaded package. It waits for the program to end, copies the package beside the program,
// checks that copy's SHA-256 against the digest the program passed, swaps the executable (the
// old one kept as ".bak", put back when placing the new one fails) and starts the new version.
#pragma once
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tarvok {

// Exit codes of the helper.
enum UpdateHelperExit : int {
    kUpdOk = 0,
    kUpdBadArgs = 2,
    kUpdNoPackage = 10,
    kUpdNoTarget = 11,
    kUpdParentStillRuns = 12,
    kUpdBackupFailed = 13,
    kUpdPlaceFailed = 14,
    kUpdLaunchFailed = 15,
    kUpdDigestMismatch = 16,  // the copy beside the program couldn't be made or isn't the package
};

// The helper's whole work; `args` are the arguments after the switch:
// <package hex> <target exe hex> <parent pid> <package SHA-256>.
int runApplyUpdateChild(const std::vector<std::string>& args);

// Lower-case hex of a text's UTF-8 bytes, the form of the helper's path arguments.
std::string updHexArg(std::string_view text);

// True when the process has ended (or can't be opened); false when it still runs after `limit`.
bool updWaitExit(unsigned long pid, std::chrono::milliseconds limit);

// Swaps `target` for `newFile`: the backup is target + ".bak". Answers 0 and no error, or 13/14
// with the last error.
std::pair<int, Error> updSwapExe(const std::string& target, const std::string& newFile);

// Moves a file, copying (and flushing, then deleting the source) when it lies on another volume.
Status updPlaceFile(const std::string& source, const std::string& destination);

// Starts the new version: through the system's file browser when the helper runs elevated (so
// the new version runs without that elevation), else directly in its own folder.
Status updLaunch(const std::string& target);

// Start a program in a folder detached from the caller and let go of it: the first hidden and
// without a console, the second with its normal window. `args` is the command line's tail.
Status updSpawnDetached(const std::string& exe, const std::string& args, const std::string& folder);
Status updSpawnVisible(const std::string& exe, const std::string& args, const std::string& folder);

// Whether this process runs elevated.
bool processElevated();

}  // namespace tarvok
