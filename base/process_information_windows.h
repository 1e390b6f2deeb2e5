// Taking ownership of the handles that CreateProcess* returns.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include "base/handles.h"

namespace tarvok {

struct CreatedProcess {
    UniqueHandle process;
    UniqueHandle thread;
    unsigned long pid = 0;
};

// The handles of a successful CreateProcess*, owned. Wine fills no process information when the
// program is a host (Unix) program: the ids and both handle fields hold whatever its stack held,
// often the value of a live handle of this process (a mutex's, a condition variable's semaphore).
// Closing such a value closes that handle and a lock or wait elsewhere fails, so a handle is only
// taken when it names the very process (thread) whose id the information gives.
inline CreatedProcess adoptProcessInformation(const PROCESS_INFORMATION& pi) {
    CreatedProcess out;
    if (pi.dwProcessId == 0 || !pi.hProcess || GetProcessId(pi.hProcess) != pi.dwProcessId) return out;
    out.process.reset(pi.hProcess);
    out.pid = pi.dwProcessId;
    if (pi.hThread && GetThreadId(pi.hThread) == pi.dwThreadId && GetProcessIdOfThread(pi.hThread) == pi.dwProcessId)
        out.thread.reset(pi.hThread);
    return out;
}

}  // namespace tarvok
