// The entry point of the program's test build: the program with the tests' stand-ins, which the
// page tests and the native tests that need them start (test_build_start.h).
#include "app/build_info.h"
#include "app/crash_windows.h"
#include "app/program.h"
#include "app/program_start.h"
#include "tests/standins/test_build_start.h"

int wmain(int argc, wchar_t** argv) {
    tarvok::installCrashOutput();
    tarvok::ProgramStart start = tarvok::readTestBuildStart();
    start.buildStamp = tarvok::kLinkedBuildStamp;
    return tarvok::runProgram(tarvok::programArguments(argc, argv), start);
}
