/*
 * Carries out a menu entry picked from a stored snapshot. The two invoke functions take the
 * snapshot out of the table, find the item by index or by label path, and hand it to
 * execSysMenuItemInDir, which picks a route by the item's kind and elevation flag. Registry verbs
 * become command lines, with batch programs split off before any placeholder is filled in;
 * extension items go to the probe. Plain command lines end in shellExecuteCommandLine, which tries
 * several ways of starting a program and uses the system error code of each failure to choose the
 * next.
 */
#include "menus/menu_invoke.h"

#include <winsock2.h>
#include <windows.h>

#include <fmt/format.h>

#include <optional>

#include "base/cmd_template.h"
#include "base/cmdline_windows.h"
#include "base/diag_windows.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/process_information_windows.h"
#include "base/spawn_windows.h"
#include "base/text.h"
#include "menus/comprobe_isolated_windows.h"
#include "menus/menu_labels.h"
#include "shell/elevate_windows.h"
#include "shell/openpath_windows.h"
#include "shell/runas_windows.h"

namespace tarvok {

namespace {

// Not in the toolchain's headers: CreateProcess refuses a program whose manifest asks for elevation.
constexpr unsigned long kElevationRequired = 740;

// A start that failed, with the system's code so the caller can pick the next route.
struct StartFailure {
    unsigned long code = 0;
    Error error;
};

std::expected<void, StartFailure> createProcessLine(const std::wstring* application, const std::string& line,
                                                     const std::string& workDir) {
    // CreateProcessW may write into its command line buffer, so it gets a mutable copy of its own.
    std::wstring cmd = toWide(line);
    std::wstring dir = toWide(workDir);
    // An empty or "." folder is passed as null, and the child then inherits this process's current
    // folder.
    const bool noDir = workDir.empty() || workDir == ".";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(application ? application->c_str() : nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        noDir ? nullptr : dir.c_str(), &si, &pi)) {
        // Read at once, before another system call can overwrite the thread's last error.
        const DWORD code = GetLastError();
        return std::unexpected(StartFailure{code, win32Error("CreateProcess", code)});
    }
    adoptProcessInformation(pi);  // nothing to wait on: closes the handles that name the process
    return {};
}

// The shell's execute call with the mask that suppresses error dialogs.
std::expected<void, StartFailure> shellExecuteVerb(const wchar_t* verb, const std::string& program,
                                                   const std::string& args, const std::string& workDir) {
    // The structure below only borrows pointers, so these strings have to live until the call
    // returns.
    std::wstring file = toWide(program), params = toWide(args), dir = toWide(workDir);
    SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof sei;
    sei.fMask = 0x400;  // SEE_MASK_FLAG_NO_UI
    sei.lpVerb = verb;
    sei.lpFile = file.c_str();
    sei.lpParameters = params.empty() ? nullptr : params.c_str();
    sei.lpDirectory = dir.empty() || workDir == "." ? nullptr : dir.c_str();
    sei.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&sei)) {
        const DWORD code = GetLastError();
        return std::unexpected(StartFailure{code, win32Error("ShellExecuteEx", code)});
    }
    return {};
}

// Removes quotes only as a pair; a text with a quote at one end comes back unchanged.
std::string unquoted(std::string s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
    return s;
}

// The program's full path: as given when it names a folder, else looked up on the search path.
std::wstring resolveProgram(const std::string& program) {
    std::wstring w = toWide(program);
    if (program.find_first_of("\\/:") != std::string::npos) return w;
    wchar_t buf[MAX_PATH * 4];
    // With too small a buffer SearchPathW returns the size it needs, not a copied length, hence
    // the upper check on n. The ".exe" is added only to names that have no extension.
    DWORD n = SearchPathW(nullptr, w.c_str(), L".exe", DWORD(std::size(buf)), buf, nullptr);
    if (n > 0 && n < std::size(buf)) return std::wstring(buf, n);
    return w;
}

// A refused prompt is recognised by the tag or, for errors that carry only system text, by the
// number 1223 (ERROR_CANCELLED) in the message.
bool elevationDeclined(const Error& e) {
    return e.is(errElevationCancelledTag) || e.message().find("1223") != std::string::npos;
}

const SnapMenuItem* findByLabel(const std::vector<SnapMenuItem>& items, const std::string& stripped) {
    for (const auto& item : items)
        if (stripMenuAccel(item.label) == stripped) return &item;
    return nullptr;
}

// A verb whose program is a batch file is read by the command interpreter, which acts on "&",
// "^" and "%" inside names: its values go through the child's environment, never the line.
// Nothing when the verb's program is not a batch file.
std::optional<Status> startBatchVerb(const std::string& command, const std::string& path, const std::string& workDir) {
    auto [programRaw, args] = splitCommandLine(expandWinEnv(command));
    const std::string program = unquoted(programRaw);
    // The optional separates "not my case" from "tried and failed". Past this line each result is
    // a Status, failures included, so the caller stops instead of sending a batch program down the
    // ordinary route.
    if (program.empty() || templateTargetFor(program) != TemplateTarget::Batch) return std::nullopt;
    const std::string dir = (isDirectory(path) || !pathExists(path)) ? path : parentDir(path);
    auto cmd = commandFromTemplate(program, args, TemplateValues{{path}, dir}, TemplateStyle::Verb);
    if (!cmd) return fail(Error::wrap("启动失败: " + cmd.error().message(), cmd.error()));
    cmdDiag("EXEC batch workDir=" + workDir + " line=" + cmd->commandLine);
    auto started = startProcess(ProcessStart{cmd->application, cmd->commandLine, workDir, cmd->env});
    if (!started) return fail(Error::wrap("启动失败: " + started.error().message(), started.error()));
    return Status{};
}

}  // namespace

// The path enters only through placeholders: a command without arguments comes back as its program
// alone, with no path appended. A template that cannot be filled is returned unchanged.
std::string substitutePathPlaceholders(const std::string& command, const std::string& path) {
    auto [program, args] = splitCommandLine(command);
    if (args.empty()) return program;
    const std::string dir = (isDirectory(path) || !pathExists(path)) ? path : parentDir(path);
    auto filled = fillTemplateArgs(args, TemplateValues{{path}, dir}, TemplateStyle::Verb, TemplateTarget::Process);
    if (!filled) return command;
    return filled->text.empty() ? program : program + " " + filled->text;
}

std::string snapshotWorkDir(const MenuSnapshot& snapshot) {
    return snapshot.background ? snapshot.path : parentDir(snapshot.path);
}

// One attempt only: no environment expansion, no elevation and no fallback, unlike
// shellExecuteCommandLine.
Status startViaCreateProcess(const std::string& command, const std::string& workDir) {
    auto r = createProcessLine(nullptr, command, workDir);
    if (!r) return fail(r.error().error);
    return {};
}

Status shellExecuteCommandLine(const std::string& command, const std::string& workDir) {
    const std::string line = expandWinEnv(command);
    auto [programRaw, args] = splitCommandLine(line);
    if (trim(programRaw).empty()) return fail("命令为空");
    const std::string program = unquoted(programRaw);
    cmdDiag("EXEC workDir=" + workDir + " line=" + line);

    // The whole line goes first, so the program receives its arguments with the quoting the
    // command was written with.
    auto l1 = createProcessLine(nullptr, line, workDir);
    if (l1) {
        cmdDiag("  L1 CreateProcess ok");
        return {};
    }
    cmdDiag("  L1 CreateProcess err: " + l1.error().error.message());
    // CreateProcess cannot raise an elevation prompt but the shell can, so only this code leads to
    // the shell verbs.
    if (l1.error().code == kElevationRequired) {
        auto open = shellExecuteVerb(L"open", program, args, workDir);
        if (open) {
            cmdDiag("  L1.5 ShellExecute open ok（按 manifest 自动提权）");
            return {};
        }
        cmdDiag("  L1.5 ShellExecute open err: " + open.error().error.message());
        // A cancelled prompt ends the attempt here; going on to "runas" would ask the user a
        // second time.
        if (open.error().code == ERROR_CANCELLED)
            return fail(Error::wrap("已取消管理员权限提示，程序未启动", open.error().error));
        auto runas = shellExecuteVerb(L"runas", program, args, workDir);
        if (runas) {
            cmdDiag("  L1.5 ShellExecute runas ok（UAC 提权）");
            return {};
        }
        cmdDiag("  L1.5 ShellExecute runas err: " + runas.error().error.message());
        if (runas.error().code == ERROR_CANCELLED)
            return fail(Error::wrap("已取消管理员权限提示，程序未启动", runas.error().error));
    }

    // Reached after any other failure of the first start, and also when both shell verbs failed
    // without being cancelled. The line is now rebuilt from separate arguments and the program is
    // named explicitly.
    std::vector<std::string> argv{program};
    std::vector<std::string> rest = tokenizeArgs(args);
    if (isPowershellExe(program)) {
        auto ps = splitPSCommandArgs(args);
        if (ps.found) {
            // Everything after the command switch must stay one argument, or its inner quoting
            // would be lost in tokenizing. The arguments -NoProfile -Command Get-Item "a b" give
            // the leading tokens -NoProfile and -Command, then Get-Item "a b" as a single
            // argument.
            rest = ps.leading;
            if (!ps.command.empty()) rest.push_back(ps.command);
        }
    }
    argv.insert(argv.end(), rest.begin(), rest.end());
    const std::wstring app = resolveProgram(program);
    auto l2 = createProcessLine(&app, buildCommandLine(argv), workDir);
    if (l2) {
        cmdDiag("  L2 direct start ok");
        return {};
    }
    cmdDiag("  L2 direct start err: " + l2.error().error.message());
    if (l2.error().code == kElevationRequired)
        return fail(Error::wrap(fmt::format("「{}」需要管理员权限，提权未完成（可能已在 UAC 提示中取消）：{}", baseName(program),
                                            l2.error().error.message()),
                                l2.error().error));
    return fail(Error::wrap("启动失败: " + l2.error().error.message(), l2.error().error));
}

// The kind decides the way out: 0 is a registry verb, 1 an extension item, and other kinds are
// refused. The labels matter only to the extension route.
Status execSysMenuItemInDir(const std::string& path, const std::string& workDir, const std::vector<std::string>& labels,
                            const SnapMenuItem& item, const MenuInvokeRoutes& routes) {
    switch (item.kind) {
    case 0: {
        // A registry verb's command line is built from the item's path (and may be read by cmd.exe).
        if (Status st = checkCommandLineValue(path); !st) return st;
        if (!item.elevate) {
            // Must come before the substitution below, which would write the path into the line
            // that the command interpreter reads.
            if (auto batch = startBatchVerb(item.command, path, workDir)) return *batch;
        }
        const std::string line = routes.substitute(item.command, path);
        if (!item.elevate) return routes.launch(line, workDir);
        auto r = routes.runElevated(line, workDir);
        if (r) return {};
        // A declined prompt is the user's answer: nothing else is tried, and the page says so.
        if (elevationDeclined(r.error()))
            return fail(Error::wrap("已取消管理员权限提示，程序未启动", r.error()));
        return fail(Error::wrap(
            "以管理员身份启动失败: " + r.error().message() + "（可在资源管理器中右键该文件→以管理员身份运行）", r.error()));
    }
    case 1:
        // A flat item is sent with an empty CLSID, so the probe has to find it by command
        // identifier and labels.
        return routes.invokeExtension(item.flat ? std::string() : item.clsid, path, item.cmdId, labels);
    default:
        return fail("该条目由第三方插件提供，暂不支持直接执行");
    }
}

Status invokeSnapshotItem(MenuSnapshotTable& table, int64_t id, int64_t index, const MenuInvokeRoutes& routes) {
    // Taking removes the snapshot from the table, so a second call with the same id fails, even if
    // this one stops at the index check.
    auto snapshot = table.take(id);
    if (!snapshot) return fail("系统菜单已失效，请重试");
    // The sign is tested first because a negative index cast to size_t would turn into a huge
    // value.
    if (index < 0 || size_t(index) >= snapshot->items.size()) return fail("系统菜单项越界，请重试");
    const SnapMenuItem& item = snapshot->items[size_t(index)];
    return execSysMenuItemInDir(snapshot->path, snapshotWorkDir(*snapshot), {item.label}, item, routes);
}

// Walks one menu level per label: {"Tools", "Open"} finds "Tools" at the top and then "Open" among
// its children. Accelerator marks are stripped on both sides, so "&Open" matches "Open". On equal
// labels the first item of a level wins.
Status invokeSnapshotItemByLabels(MenuSnapshotTable& table, int64_t id, const std::vector<std::string>& labels,
                                  const MenuInvokeRoutes& routes) {
    auto snapshot = table.take(id);
    if (!snapshot) return fail("系统菜单已失效，请重试");
    if (labels.empty()) return fail("系统菜单项为空，请重试");
    const std::vector<SnapMenuItem>* level = &snapshot->items;
    const SnapMenuItem* target = nullptr;
    for (size_t i = 0; i < labels.size(); ++i) {
        const std::string stripped = stripMenuAccel(labels[i]);
        const SnapMenuItem* found = findByLabel(*level, stripped);
        if (!found) return fail("未找到系统菜单项：" + stripped);
        if (i + 1 == labels.size()) {
            target = found;
            break;
        }
        if (found->children.empty()) return fail("系统菜单项无下级：" + stripped);
        // Points into the snapshot held by this function, so the levels stay valid until the item
        // has been run.
        level = &found->children;
    }
    return execSysMenuItemInDir(snapshot->path, snapshotWorkDir(*snapshot), labels, *target, routes);
}

// Reduces the program to a bare lower-case name before comparing: "C:\Tools\PwSh.EXE", quoted or
// not, becomes "pwsh" and matches. A lone leading quote is tolerated as well.
bool isPowershellExe(const std::string& program) {
    std::string p = trim(program);
    if (p.size() >= 2 && p.front() == '"' && p.back() == '"') p = p.substr(1, p.size() - 2);
    else if (!p.empty() && p.front() == '"') p.erase(0, 1);
    p = baseName(p);
    for (auto& c : p) c = char(tolower(static_cast<unsigned char>(c)));
    if (p.size() > 4 && p.ends_with(".exe")) p.resize(p.size() - 4);
    return p == "powershell" || p == "pwsh";
}

PSCommandSplit splitPSCommandArgs(const std::string& args) {
    PSCommandSplit out;
    size_t i = 0;
    int examined = 0;
    while (examined < 33) {
        while (i < args.size() && (args[i] == ' ' || args[i] == '\t')) ++i;
        if (i >= args.size()) break;
        std::string token;
        bool quoted = false;
        // Blanks inside quotes do not end a token; an unclosed quote runs to the end of the text.
        while (i < args.size() && (quoted || (args[i] != ' ' && args[i] != '\t'))) {
            if (args[i] == '"') quoted = !quoted;
            token += args[i++];
        }
        ++examined;
        while (!token.empty() && token.front() == '"') token.erase(0, 1);
        while (!token.empty() && token.back() == '"') token.pop_back();
        out.leading.push_back(token);
        std::string lower = token;
        for (auto& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
        if (lower == "-command" || lower == "-c" || lower == "/command" || lower == "/c") {
            // Here i stands just behind the switch, so the remainder is taken from the original
            // text with its inner quotes intact. It is empty when nothing follows the switch.
            out.command = trim(std::string_view(args).substr(i));
            out.found = true;
            return out;
        }
    }
    // Without a switch the tokens gathered so far are discarded, and the caller keeps its own
    // tokenizing.
    return PSCommandSplit{};
}

// The lambdas hold shared ownership, so the hooks and the probe live as long as the routes do. A
// null probe is reported as a failure when an extension item is run, whereas opening is
// dereferenced unchecked and must not be null once an elevated start is asked for.
MenuInvokeRoutes systemMenuRoutes(std::shared_ptr<const OpeningHooks> opening, std::shared_ptr<IsolatedComProbe> probe) {
    return MenuInvokeRoutes{
        [](const std::string& command, const std::string& path) { return substitutePathPlaceholders(command, path); },
        [](const std::string& command, const std::string& workDir) { return shellExecuteCommandLine(command, workDir); },
        [opening](const std::string& command, const std::string& workDir) { return runElevated(*opening, command, workDir); },
        [probe](const std::string& clsid, const std::string& path, uint32_t cmdId,
                const std::vector<std::string>& labels) -> Status {
            if (!probe) return fail("COM 探测子进程未接入");
            return probe->invoke(clsid, path, int64_t(cmdId), labels);
        },
    };
}

}  // namespace tarvok
