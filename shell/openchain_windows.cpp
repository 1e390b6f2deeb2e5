// The default-open chain of a local file or folder: every "open" of the program goes through it.
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "base/diag_windows.h"
#include "base/extension.h"
#include "base/paths.h"
#include "base/text.h"
#include "shell/elevate_windows.h"
#include "shell/openpath_windows.h"
#include "shell/procprobe_windows.h"

namespace tarvok {

namespace {

bool isBatchExt(const std::string& ext) { return ext == ".bat" || ext == ".cmd"; }

bool isConsoleProcess(HANDLE process, const std::string& openedPath) {
    const std::string image = processImageName(process);
    std::optional<uint16_t> sub = image.empty() ? std::nullopt : peSubsystemOf(image);
    if (!sub) sub = peSubsystemOf(openedPath);
    return sub && *sub == kSubsystemWindowsCui;
}

// "open" through the shell, then wait (up to `limit`) until the started program shows a titled
// window or ends, so the page's call resolves when the program is there.
Status shellExecuteOpenWait(const std::string& path, const std::string& dir, std::chrono::milliseconds limit) {
    auto h = shellExecuteMaskEx("open", path, "", dir, kMaskOpenFileWait);
    if (!h) return std::unexpected(h.error());
    if (!*h) return {};  // the handler handed the file to an instance that was already running
    HANDLE process = h->get();
    const DWORD pid = GetProcessId(process);
    if (limit.count() <= 0 || pid == 0 || isConsoleProcess(process, path)) return {};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (hasVisibleTopLevelWindow(pid)) return {};
        DWORD code = 0;
        if (!GetExitCodeProcess(process, &code) || code != STILL_ACTIVE) return {};
        if (std::chrono::steady_clock::now() >= deadline) return {};
        // The process handle is signalled when it ends: wait on it between the window polls.
        WaitForSingleObject(process, 100);
    }
}

Error refusedElevation(const Error& cause) {
    return Error::wrap("已取消：未允许以管理员身份运行（" + cause.message() + "）", cause);
}

}  // namespace

Status invokeShellVerbRoute(const OpeningHooks& hooks, const std::string& path, const std::string& verb) {
    if (!hooks.shellVerb) return fail("系统菜单不可用");
    return hooks.shellVerb(path, verb);
}

OpenRoutes defaultOpenRoutes(const OpeningHooks& hooks) {
    OpenRoutes r;
    r.startBatch = [started = hooks.startedProgram](const std::string& path, const std::string& dir) -> Status {
        return outcomeOf(startBatchFile(path, dir, started));
    };
    r.shellOpen = [](const std::string& path, const std::string& dir, bool isDir) -> Status {
        if (isDir) return outcomeOf(shellExecuteMaskEx("open", path, "", dir, kMaskOpenFolder));
        return shellExecuteOpenWait(path, dir, std::chrono::seconds(15));
    };
    r.startProgram = [](const std::string& path, const std::string& dir) { return createProcessDetached(path, "", dir); };
    r.shellVerb = [hooks](const std::string& path, const std::string& verb) { return invokeShellVerbRoute(hooks, path, verb); };
    r.fileBrowser = openInFileBrowser;
    r.hasProgram = hasRegisteredProgram;
    r.chooseProgram = chooseProgramFor;
    return r;
}

Status openWithDefault(const OpeningHooks& hooks, const std::string& path, bool isDir) {
    return openWithDefaultVia(defaultOpenRoutes(hooks), path, isDir);
}

Status openWithDefaultVia(const OpenRoutes& routes, const std::string& path, bool isDir) {
    const std::string dir = isDir ? path : parentDir(path);
    const std::string ext = isDir ? std::string() : lowerDottedExtension(path);
    const std::string name = baseName(path);

    if (!isDir && isBatchExt(ext) && routes.startBatch(path, dir)) return {};

    Status opened = routes.shellOpen(path, dir, isDir);
    if (opened) {
        cmdDiag(fmt::sprintf("[open] ShellExecuteEx OK path=%s", name));
        return {};
    }
    cmdDiag(fmt::sprintf("[open] ShellExecuteEx 失败 path=%s err=%s", name, opened.error().message()));
    // The user said no to the elevation prompt: no other route may ask again or start it anyway.
    if (opened.error().is(errElevationCancelledTag)) return std::unexpected(refusedElevation(opened.error()));

    if (!isDir && (ext == ".exe" || ext == ".com" || isBatchExt(ext))) {
        if (isBatchExt(ext) ? bool(routes.startBatch(path, dir)) : bool(routes.startProgram(path, dir))) return {};
    }

    // A file that no program is associated with: the system menu's "open" can do no more than the
    // shell's did (Wine's menu lists it for every file and reports it done having opened nothing),
    // and the file browser handed a file shows the choice of program only on Windows, so that
    // choice is asked for directly; where the system has none, the user is told why.
    if (!isDir && !routes.hasProgram(path)) {
        cmdDiag(fmt::sprintf("[open] 无关联程序→选择打开方式 path=%s", name));
        return routes.chooseProgram(path);
    }

    Status verb = routes.shellVerb(path, "open");
    if (verb) {
        cmdDiag(fmt::sprintf("[open] COM open 兜底返回 OK path=%s", name));
        return {};
    }
    if (verb.error().is(errElevationCancelledTag)) return std::unexpected(refusedElevation(verb.error()));

    cmdDiag(fmt::sprintf("[open] 全链失败→explorer path=%s", name));
    return routes.fileBrowser(path, dir);
}

}  // namespace tarvok
