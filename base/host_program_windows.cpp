/*
 * Turns an argument list into one quoted UTF-16 command line, starts the program without a console
 * window and lets go of it at once. The Wine check looks for an export in the ntdll already loaded
 * here, so it has nothing to release.
 */
#include "base/host_program_windows.h"

#include "base/handles.h"
#include "base/process.h"
#include "base/process_information_windows.h"
#include "base/text.h"

namespace tarvok {

bool runningUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

Status startHostProgram(const std::vector<std::string>& args, bool nullStdio) {
    if (args.empty()) return fail("没有要启动的程序");
    std::wstring cmd = toWide(buildCommandLine(args));
    // A child gets standard handles only by inheritance, so the null device must be opened
    // inheritable and the call below must switch inheritance on.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    UniqueFile nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (nullStdio) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = si.hStdOutput = si.hStdError = nul.get();
    }
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, hence cmd's own modifiable buffer.
    if (!CreateProcessW(toWide(args[0]).c_str(), cmd.data(), nullptr, nullptr, nullStdio, CREATE_NO_WINDOW, nullptr, nullptr,
                        &si, &pi))
        return fail(lastError("启动 " + args[0]));
    adoptProcessInformation(pi);  // closes what names a process; Wine's leftovers stay untouched
    return {};
}

}  // namespace tarvok
