// The primitives of opening and launching: the shell's execute call, direct starts of programs
// and batch files, shell locations and URLs.
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <mutex>
#include <thread>

#include "base/cmd_template.h"
#include "base/own_thread.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/spawn_windows.h"
#include "base/text.h"
#include "shell/shell_links.h"
#include "shell/elevate_windows.h"
#include "shell/openpath_windows.h"

namespace tarvok {

namespace {

// The system's file browser by its full path in the Windows folder: a program named "explorer"
// in the working folder or on the search path is never started in its place.
std::string explorerPath() {
    wchar_t buf[MAX_PATH];
    const UINT n = GetWindowsDirectoryW(buf, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return systemProgramPath("explorer.exe");
    return joinPath(toUtf8(std::wstring_view(buf, n)), "explorer.exe");
}

// The process id of a started program, handed to the watch first.
unsigned long watched(unsigned long pid) {
    auto links = shellLinks();
    if (links->startedProgram) links->startedProgram(pid);
    return pid;
}

}  // namespace

Status openInFileBrowser(const std::string& argument, const std::string& workDir) {
    const std::string exe = explorerPath();
    ProcessStart start{exe, quoteArg(exe) + " " + quoteArg(argument), workDir, {}, 0};
    auto p = startProcess(start);
    if (!p) return std::unexpected(p.error());
    return {};
}

Result<UniqueHandle> shellExecuteMaskEx(const std::string& verb, const std::string& file, const std::string& parameters,
                                        const std::string& workDir, unsigned long mask) {
    ComApartment com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring wverb = toWide(verb), wfile = toWide(file), wparams = toWide(parameters), wdir = toWide(workDir);
    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof sei;
    sei.fMask = mask;
    sei.lpVerb = verb.empty() ? nullptr : wverb.c_str();
    sei.lpFile = file.empty() ? nullptr : wfile.c_str();
    sei.lpParameters = parameters.empty() ? nullptr : wparams.c_str();
    sei.lpDirectory = (workDir.empty() || workDir == ".") ? nullptr : wdir.c_str();
    sei.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&sei)) {
        DWORD code = GetLastError();
        if (code == 0) code = 1;
        return fail(Error(win32Message(code), code == ERROR_CANCELLED ? &errElevationCancelledTag : nullptr));
    }
    return UniqueHandle((mask & kMaskNoCloseProcess) ? sei.hProcess : nullptr);
}

Status openShellLocation(const std::string& shellPath) { return openInFileBrowser(shellPath, ""); }

Status createProcessDetached(const std::string& program, const std::string& args, const std::string& workDir) {
    std::string line = quoteArgAlways(program);
    if (!args.empty()) line += " " + args;
    auto p = startProcess(ProcessStart{program, line, workDir, {}, 0});
    if (!p) return std::unexpected(p.error());
    // The handle is released once the program ends; the program never depends on this process.
    runOnOwnThread([h = std::move(p->process)]() mutable { WaitForSingleObject(h.get(), INFINITE); });
    return {};
}

Status openExternalURL(const std::string& url) {
    const std::string u = trim(url);
    const size_t colon = u.find(':');
    const std::string scheme = colon == std::string::npos ? std::string() : u.substr(0, colon);
    if (!(iequalsAscii(scheme, "http") || iequalsAscii(scheme, "https") || iequalsAscii(scheme, "mailto")))
        return fail("只能打开 http、https 或 mailto 链接: " + u);
    if (auto h = shellExecuteMaskEx("open", u, "", "", kMaskOpenFolder); h) return {};
    return openInFileBrowser(u, "");
}

Result<unsigned long> startBatchFile(const std::string& path, const std::string& workDir) {
    if (Status st = checkCommandLineValue(path); !st) return std::unexpected(st.error());
    // The interpreter puts the path in once, inside the quotes, so "&", "^" and "%" in it stay plain.
    // That is Windows' cmd.exe; Wine's cmd.exe expands references inside the variable's value a
    // second time, so there a batch file named "%USERNAME%.bat" starts "<user>.bat" when one
    // exists. The route stays as it is: no quoting changes how the interpreter reads the value,
    // and the other routes (the shell) would hand the name to the same interpreter.
    const std::string cmd = systemProgramPath("cmd.exe");
    ProcessStart start{cmd, quoteArg(cmd) + " /d /v:off /s /c \"\"%TARVOK_PROGRAM%\"\"", workDir,
                       {{"TARVOK_PROGRAM", path}}, CREATE_NEW_CONSOLE};
    auto p = startProcess(start);
    if (!p) return std::unexpected(p.error());
    return watched(p->pid);
}

Result<unsigned long> startConsoleProgram(const std::string& path, const std::string& workDir) {
    auto p = startProcess(ProcessStart{path, quoteArgAlways(path), workDir, {}, CREATE_NEW_CONSOLE});
    if (!p) return std::unexpected(p.error());
    return watched(p->pid);
}

}  // namespace tarvok
