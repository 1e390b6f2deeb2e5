// The entry point of the program's test build: the program with the tests' stand-ins, which the
// page tests and the native tests that need them start (test_build_start.h).
#include "app/crash_windows.h"
#include "app/program.h"
#include "app/program_start.h"
#include "tests/standins/test_build_start.h"

int wmain(int argc, wchar_t** argv) {
    tarvok::installCrashOutput();
    return tarvok::runProgram(tarvok::programArguments(argc, argv), tarvok::readTestBuildStart());
}
