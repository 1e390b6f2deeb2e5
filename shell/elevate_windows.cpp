/*
 * Runs a program through the shell's "runas" verb. The waiting form builds on the starting form:
 * it takes over the process handle, waits on it within the limit and then reads the exit code,
 * passing a failed start on unchanged.
 */
#include "shell/elevate_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include "base/duration.h"
#include "base/handles.h"
#include "base/text.h"

namespace tarvok {

const ErrorTag errElevationCancelledTag{"elevationCancelled"};

namespace {
// Keep the process handle; no error dialogs of the shell's own.
constexpr ULONG kElevatedHelperMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;  // 0x440
}  // namespace

Result<UniqueHandle> shellExecuteRunAsStart(const std::string& file, const std::string& parameters,
                                            const std::string& workDir) {
    // Shell extensions behind the execute call may rely on COM, so the apartment has to span the
    // call.
    ComApartment com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring wfile = toWide(file);
    const std::wstring wparams = toWide(parameters);
    const std::wstring wdir = toWide(workDir);

    // sei holds bare pointers into the wide strings above, which therefore have to outlive the
    // call.
    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof sei;
    sei.fMask = kElevatedHelperMask;
    sei.lpVerb = L"runas";
    sei.lpFile = wfile.c_str();
    sei.lpParameters = parameters.empty() ? nullptr : wparams.c_str();
    sei.lpDirectory = (workDir.empty() || workDir == ".") ? nullptr : wdir.c_str();
    sei.nShow = SW_HIDE;
    if (!ShellExecuteExW(&sei)) {
        DWORD code = GetLastError();
        if (code == 0) code = 1;
        return fail(Error(win32Message(code), code == ERROR_CANCELLED ? &errElevationCancelledTag : nullptr));
    }
    if (!sei.hProcess) return fail("提权进程已启动但未取到进程句柄");
    return UniqueHandle(sei.hProcess);
}

Result<unsigned long> shellExecuteRunAsWait(const std::string& file, const std::string& parameters,
                                            const std::string& workDir, std::chrono::milliseconds limit) {
    auto started = shellExecuteRunAsStart(file, parameters, workDir);
    if (!started) return std::unexpected(started.error());
    // Owning the handle here closes it on each return path; closing it does not end the process.
    UniqueHandle process = std::move(*started);

    const DWORD waited = WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count()));
    if (waited == WAIT_TIMEOUT) return fail("等待提权进程结束超时（" + formatDuration(limit) + "）");
    if (waited != WAIT_OBJECT_0) return fail(lastError("等待提权进程"));
    // Read only after the wait has signalled: a process still running would report 259
    // (STILL_ACTIVE) as its code.
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process.get(), &exitCode)) return fail(lastError("读取提权进程退出码"));
    return static_cast<unsigned long>(exitCode);
}

}  // namespace tarvok
