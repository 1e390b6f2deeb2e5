// Crash output: the first thing every process of the program does. Opens "tarvok_crash.log"
// in the diagnostics folder for appending and, when that worked, makes every fatal fault of
// the process (an unhandled exception, std::terminate, abort) append a report there — time,
// process and thread, the exception code, the faulting module and offset, and the raw stack
// as module+offset per frame — before the process ends with the fault's code.
#pragma once

namespace tarvok {

// True when the crash file opened and the handlers are in place; when it didn't open,
// nothing is installed and fatal-fault output stays where it was. Later calls do nothing.
bool installCrashOutput();

}  // namespace tarvok
