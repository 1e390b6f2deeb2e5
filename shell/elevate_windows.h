// Elevated starts of the program's own helper children: the shell's execute call
// with the verb "runas", which shows the elevation prompt when the system asks
// for one (on a system without elevation, such as Wine, the child simply runs).
#pragma once
#include <chrono>
#include <string>

#include "base/error.h"
#include "base/handles.h"

namespace tarvok {

// Carried by the error of a start whose elevation prompt the user declined (system error 1223).
extern const ErrorTag errElevationCancelledTag;

// Starts `file` elevated with a hidden window and hands the process to the caller.
// Failures as below, without the wait's.
Result<UniqueHandle> shellExecuteRunAsStart(const std::string& file, const std::string& parameters,
                                            const std::string& workDir);

// Starts `file` elevated with a hidden window and waits up to `limit`; answers the exit code.
// Empty parameters, and a working folder that is empty or ".", are passed as none.
// Failures: the start's system error (tagged when the prompt was declined; the message of error
// code 1 when the system gave none), "提权进程已启动但未取到进程句柄", "等待提权进程结束超时（%s）"
// (the process is left running), or the system error of the wait or of the exit code.
Result<unsigned long> shellExecuteRunAsWait(const std::string& file, const std::string& parameters,
                                            const std::string& workDir, std::chrono::milliseconds limit);

}  // namespace tarvok
