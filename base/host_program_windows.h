// Starting a program of the host system (Wine runs a Unix path such as "/bin/sh" as a host
// program). Used where the program runs under Wine and reaches out to the machine it runs on: the
// host browser of the page surface, and the tests' host-side file operations.
#pragma once
#include <string>
#include <vector>

#include "base/error.h"

namespace tarvok {

// Starts `args[0]` with the rest as its arguments and returns at once. With `nullStdio` its
// standard handles are the null device (given this process's own, a host program can leave this
// process's standard output writing nowhere); without, it inherits no handle of this process at
// all, which suits a script that leaves a server running past this process's own sockets. There
// is nothing to wait on: callers watch for the program's effect.
//
// Wine fills no process information for a host program: its ids and handles hold whatever the
// stack held, often the value of a live handle of this process. Closing it closes that handle (a
// condition variable's semaphore, a file) and a wait elsewhere never ends, so the handles are only
// closed when they name the process they claim to (base/process_information_windows.h).
Status startHostProgram(const std::vector<std::string>& args, bool nullStdio = true);

// True when this process runs under Wine (its ntdll exports wine_get_version): where the host
// system lacks a facility that Windows has, callers choose their other road through this.
bool runningUnderWine();

}  // namespace tarvok
