// The entry point. Every start first directs fatal-fault reports to the crash
// file, then looks at its first argument: a helper switch runs that helper role
// alone; otherwise the process becomes the single user-facing instance.
#include <winsock2.h>
#include <windows.h>

#include "app/user_instance.h"
#include "app/crash_windows.h"
#include "app/process_roles.h"
#include "base/text.h"

int wmain(int argc, wchar_t** argv) {
    tarvok::installCrashOutput();
    std::vector<std::string> args;
    args.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) args.push_back(tarvok::toUtf8(argv[i]));
    if (auto code = tarvok::runHelperRole(args, tarvok::builtHelperRoles())) return *code;
    // The program's own standard handles (pipes of whoever started it) never pass on to the
    // children it starts: a child that outlives the program would otherwise hold them open.
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE h = GetStdHandle(which);
        if (h && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
    return tarvok::runUserInstance(args);
}
