#include "app/program.h"

#include <winsock2.h>
#include <windows.h>

#include "app/process_roles.h"
#include "app/program_start.h"
#include "app/user_instance.h"
#include "app/wiring.h"
#include "base/text.h"

namespace tarvok {

std::vector<std::string> programArguments(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    args.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(toUtf8(argv[i]));
    return args;
}

int runProgram(const std::vector<std::string>& args, const ProgramStart& start) {
    setOwnersStart(start);
    if (auto code = runHelperRole(args, builtHelperRoles(start.standIns))) return *code;
    // The program's own standard handles (pipes of whoever started it) never pass on to the
    // children it starts: a child that outlives the program would otherwise hold them open.
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE h = GetStdHandle(which);
        if (h && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
    return runUserInstance(args, start);
}

}  // namespace tarvok
