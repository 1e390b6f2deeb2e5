// The primitives of opening and launching: the shell's execute call, direct starts of programs
// and batch files, shell locations and URLs.
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <shlobj.h>
#include <shlwapi.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "base/cmd_template.h"
#include "base/extension.h"
#include "base/own_thread.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/spawn_windows.h"
#include "base/text.h"
#include "shell/elevate_windows.h"
#include "shell/openpath_windows.h"
#include "shell/procprobe_windows.h"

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
unsigned long watched(unsigned long pid, const std::function<void(unsigned long)>& started) {
    if (started) started(pid);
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

namespace {

bool runsProgramNamed(unsigned long pid, const std::string& name) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    return process && iequalsAscii(baseName(processImageName(process.get())), name);
}

// The shell's desktop and taskbar, which belong to the file browser's program but show no location.
// Where the desktop has no notification area of its own (Wine on a bare X display), the shell shows
// one as a window by itself ("Wine System Tray") as soon as any program adds an icon.
bool isDesktopOrTaskbar(HWND hwnd) {
    wchar_t cls[64] = {};
    GetClassNameW(hwnd, cls, 64);
    for (const wchar_t* name :
         {L"Progman", L"WorkerW", L"Shell_TrayWnd", L"Shell_SecondaryTrayWnd", L"__winex11_standalone_tray"})
        if (_wcsicmp(cls, name) == 0) return true;
    return false;
}

}  // namespace

Status openShellLocation(const std::string& shellPath) { return openShellLocationWith(explorerPath(), shellPath); }

Status openShellLocationWith(const std::string& browser, const std::string& shellPath) {
    using Clock = std::chrono::steady_clock;
    std::set<HWND> before;
    for (const auto& w : titledTopLevelWindows()) before.insert(w.hwnd);
    const HWND foregroundBefore = GetForegroundWindow();
    auto started = startProcess(ProcessStart{browser, quoteArg(browser) + " " + quoteArg(shellPath), "", {}, 0});
    if (!started) return std::unexpected(started.error());
    // The started browser may hand the location to one that already runs (the shell's own), which
    // then shows it in a new window or brings forward the one that shows it already.
    const std::string name = baseName(browser);
    auto isBrowser = [&](unsigned long pid) { return pid == started->pid || runsProgramNamed(pid, name); };
    auto shown = [&] {
        for (const auto& w : titledTopLevelWindows())
            if (!before.contains(w.hwnd) && !isDesktopOrTaskbar(w.hwnd) && isBrowser(w.pid)) return true;
        const HWND foreground = GetForegroundWindow();
        DWORD pid = 0;
        return foreground && foreground != foregroundBefore && !isDesktopOrTaskbar(foreground) &&
               GetWindowThreadProcessId(foreground, &pid) && isBrowser(pid);
    };
    const auto since = Clock::now();
    std::optional<Clock::time_point> ended;
    for (;;) {
        if (shown()) return {};
        const auto now = Clock::now();
        if (!ended && WaitForSingleObject(started->process.get(), 0) == WAIT_OBJECT_0) ended = now;
        if ((ended && now - *ended >= kShellLocationGrace) || now - since >= kShellLocationLimit) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return fail("系统文件浏览器没有打开「" + shellPath + "」");
}

bool hasRegisteredProgram(const std::string& path) {
    const std::string ext = lowerDottedExtension(path);
    if (ext.empty()) return false;
    const std::wstring w = toWide(ext);
    for (ASSOCSTR what : {ASSOCSTR_COMMAND, ASSOCSTR_DELEGATEEXECUTE}) {
        DWORD size = 0;
        const HRESULT hr = AssocQueryStringW(ASSOCF_INIT_IGNOREUNKNOWN | ASSOCF_NOTRUNCATE, what, w.c_str(), nullptr, nullptr, &size);
        if ((hr == S_OK || hr == S_FALSE) && size > 1) return true;
    }
    return false;
}

Status chooseProgramFor(const std::string& path) {
    ComApartment com(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring w = toWide(path);
    OPENASINFO info{};
    info.pcszFile = w.c_str();
    info.oaifInFlags = OAIF_ALLOW_REGISTRATION | OAIF_REGISTER_EXT | OAIF_EXEC;
    const HRESULT hr = SHOpenWithDialog(nullptr, &info);
    if (SUCCEEDED(hr) || hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return {};  // chosen, or the user chose nothing
    return fail("没有与「" + baseName(path) + "」关联的程序，也无法选择打开方式：" + win32Message(unsigned(hr)));
}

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

Result<unsigned long> startBatchFile(const std::string& path, const std::string& workDir,
                                     const std::function<void(unsigned long)>& started) {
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
    return watched(p->pid, started);
}

Result<unsigned long> startConsoleProgram(const std::string& path, const std::string& workDir,
                                          const std::function<void(unsigned long)>& started) {
    auto p = startProcess(ProcessStart{path, quoteArgAlways(path), workDir, {}, CREATE_NEW_CONSOLE});
    if (!p) return std::unexpected(p.error());
    return watched(p->pid, started);
}

}  // namespace tarvok
