// The entry point. Every start first directs fatal-fault reports to the crash
// file, then looks at its first argument: a helper switch runs that helper role
// alone; otherwise the process becomes the single user-facing instance.
#include "app/crash_windows.h"
#include "app/program.h"
#include "app/program_start.h"

int wmain(int argc, wchar_t** argv) {
    tarvok::installCrashOutput();
    return tarvok::runProgram(tarvok::programArguments(argc, argv), tarvok::readProgramStart());
}
