/*
 * Starts files and command lines elevated by trying routes in turn and gathering their errors for
 * the final message. A file is first checked by its extension; batch and PowerShell scripts are
 * then turned into a host program with arguments, while other types go to the system menu's verb
 * before the remaining routes. A command line is expanded and split instead, with no type check.
 * The routes are passed in as functions, so the order of the chain is kept apart from the system
 * calls.
 */
#include "shell/runas_windows.h"

#include <winsock2.h>
#include <windows.h>

#include "base/base64.h"
#include "base/cmdline_windows.h"
#include "base/diag_windows.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/spawn_windows.h"
#include "base/text.h"
#include "shell/elevate_windows.h"
#include "shell/openpath_windows.h"

namespace tarvok {

namespace {

// The text from the last "." to the end, as written, when no separator follows the dot.
std::string extensionAsWritten(const std::string& path) {
    // "Setup.EXE" gives ".EXE", while "C:\a.b\tool" gives nothing, because its last dot belongs to
    // a folder name.
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find_first_of("\\/", dot) != std::string::npos) return {};
    return path.substr(dot);
}

std::string lower(std::string s) {
    // The cast matters: bytes of non-ASCII UTF-8 text are negative in a signed char, and tolower
    // is undefined for those.
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string powerShellPath() { return systemProgramPath("WindowsPowerShell\\v1.0\\powershell.exe"); }

// A script as PowerShell's -EncodedCommand takes it: Base64 of its UTF-16LE text.
std::string encodedCommand(const std::string& script) {
    // On Windows wchar_t is two bytes, low byte first, so the string's memory already is the
    // UTF-16LE text that PowerShell expects.
    const std::wstring w = toWide(script);
    return encodeBase64(std::string_view(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t)));
}

// A value inside a script as Base64 data decoded at run time: its text never becomes script.
std::string decodedValue(const std::string& value) {
    // Base64 has no quote character, so the value can't end the single-quoted literal around it.
    return "[Text.Encoding]::UTF8.GetString([Convert]::FromBase64String('" + encodeBase64(value) + "'))";
}

// The elevated interpreter reads the names as part of its command text (an elevated child does
// not get this process's environment, so they can't go out of band): "&" and "^" are plain inside
// the quotes, but "%" is expanded even there, so such a name is refused rather than passed.
Status interpreterSafe(const std::string& path) {
    // The length 5 is given explicitly because the set ends with a null character, which a plain
    // literal would lose. A line break or null would cut the command text short.
    if (path.find_first_of(std::string_view("\"%\r\n\0", 5)) != std::string::npos)
        return fail("名称含有 % 或引号，无法安全地交给命令解释器以管理员身份运行: " + path);
    return {};
}

Error refusal(const Error& cause) { return Error::wrap("已取消：未允许以管理员身份运行（" + cause.message() + "）", cause); }

Status shellRunAsStart(const std::string& file, const std::string& params, const std::string& dir) {
    return outcomeOf(shellExecuteMaskEx("runas", file, params, dir, kMaskFlagNoUi));
}

}  // namespace

bool runAsExtAllowed(const std::string& path) {
    static const char* const allowed[] = {".exe", ".bat", ".cmd", ".msi", ".ps1", ".reg", ".appx", ".msix"};
    const std::string ext = lower(extensionAsWritten(path));
    for (const char* a : allowed) {
        if (ext == a) return true;
    }
    return false;
}

// Has three outcomes: an error for names the batch interpreter can't take, a host for script
// types, and an empty optional meaning that the file is started directly. Callers must test the
// error before looking at the optional.
Result<std::optional<ScriptHost>> scriptElevationHost(const std::string& file, const std::string& dir) {
    const std::string ext = lower(extensionAsWritten(file));
    if (ext == ".bat" || ext == ".cmd") {
        if (auto st = interpreterSafe(dir); !st) return std::unexpected(st.error());
        if (auto st = interpreterSafe(file); !st) return std::unexpected(st.error());
        // The folder is entered inside the command itself, as an elevated process may not start in
        // the directory asked for. "&&" runs the file only when the change of folder worked.
        return ScriptHost{systemProgramPath("cmd.exe"), "/d /c cd /d \"" + dir + "\" && \"" + file + "\""};
    }
    if (ext == ".ps1") {
        // LiteralPath keeps brackets in a folder name from being read as wildcards, and "&" runs
        // the decoded string as a command instead of printing it.
        const std::string script = "Set-Location -LiteralPath (" + decodedValue(dir) + "); & (" + decodedValue(file) + ")";
        return ScriptHost{powerShellPath(), "-NoProfile -ExecutionPolicy Bypass -EncodedCommand " + encodedCommand(script)};
    }
    return std::optional<ScriptHost>{};
}

Status startProcessRunAs(const std::string& program, const std::string& args, const std::string& workDir) {
    // The script is fixed; what it starts comes from its environment.
    static const std::string script =
        "$ErrorActionPreference = 'Stop'\n"
        "$p = @{ FilePath = $env:TARVOK_RUNAS_PROGRAM; Verb = 'RunAs' }\n"
        "if ($env:TARVOK_RUNAS_ARGS) { $p.ArgumentList = $env:TARVOK_RUNAS_ARGS }\n"
        "if ($env:TARVOK_RUNAS_DIR) { $p.WorkingDirectory = $env:TARVOK_RUNAS_DIR }\n"
        "Start-Process @p\n"
        "Write-Output 'TARVOK-RUNAS-STARTED'\n";
    const std::string ps = powerShellPath();
    ProcessStart start;
    start.application = ps;
    start.commandLine = quoteArg(ps) + " -NoProfile -NonInteractive -EncodedCommand " + encodedCommand(script);
    // The script tests arguments and folder for emptiness and leaves out the parameter when there
    // is nothing to pass. A folder of "." is therefore sent as empty.
    start.env = {{"TARVOK_RUNAS_PROGRAM", program},
                 {"TARVOK_RUNAS_ARGS", trim(args)},
                 {"TARVOK_RUNAS_DIR", workDir == "." ? std::string() : workDir}};
    start.creationFlags = CREATE_NO_WINDOW;
    // The limit is in milliseconds, so two minutes, and it includes the time the elevation prompt
    // waits for an answer. The script doesn't wait for the started program, so a long-running one
    // doesn't use it up.
    auto run = runToEnd(start, 120000);
    if (!run) return std::unexpected(run.error());
    const std::string output = trim(run->output);
    if (run->timedOut) return fail("等待 PowerShell 超时 (" + output + ")");
    if (run->exitCode != 0) return fail("exit status " + std::to_string(run->exitCode) + " (" + output + ")");
    // With 'Stop' in force a failing Start-Process ends the script before the marker is written,
    // so the marker proves that line was passed.
    if (output.find("TARVOK-RUNAS-STARTED") == std::string::npos)
        return fail("PowerShell 没有执行启动命令 (" + output + ")");
    return {};
}

RunAsRoutes defaultRunAsRoutes(const OpeningHooks& hooks) {
    // The hooks are captured by copy, so the returned routes stay usable after the caller's
    // reference has gone.
    return RunAsRoutes{[hooks](const std::string& path, const std::string& verb) { return invokeShellVerbRoute(hooks, path, verb); },
                       shellRunAsStart, startProcessRunAs};
}

Status runElevatedFile(const OpeningHooks& hooks, const std::string& path) {
    return runElevatedFileVia(defaultRunAsRoutes(hooks), path);
}

Status runElevatedFileVia(const RunAsRoutes& routes, const std::string& path) {
    if (path.empty()) return fail("路径为空");
    if (!runAsExtAllowed(path)) return fail("该文件类型不支持以管理员身份运行: " + extensionAsWritten(path));
    const std::string dir = parentDir(path);
    const std::string name = baseName(path);

    auto host = scriptElevationHost(path, dir);
    if (!host) return std::unexpected(host.error());
    // For a script the program to elevate is its host, so the system menu route, which takes just
    // a path and a verb, is not tried.
    if (*host) {
        const ScriptHost& h = **host;
        Status viaShell = routes.shellRunAs(h.program, h.args, dir);
        if (viaShell) {
            cmdDiag(fmt::sprintf("[runas] %s 宿主提权 OK host=%s dir=%s", name, baseName(h.program), dir));
            return {};
        }
        cmdDiag(fmt::sprintf("[runas] %s 宿主提权失败 host=%s err=%s", name, baseName(h.program), viaShell.error().message()));
        // A declined prompt is the user's answer: going on to the next route would ask again.
        if (viaShell.error().is(errElevationCancelledTag)) return std::unexpected(refusal(viaShell.error()));
        Status viaPs = routes.powerShell(h.program, h.args, dir);
        if (viaPs) return {};
        return fail("ShellExecute:" + viaShell.error().message() + "；PowerShell:" + viaPs.error().message());
    }

    // An empty optional leads here: the file itself is started, with the menu's verb first, then
    // ShellExecute, then PowerShell.
    Status viaMenu = routes.shellVerb(path, "runas");
    if (viaMenu) return {};
    if (viaMenu.error().is(errElevationCancelledTag)) return std::unexpected(refusal(viaMenu.error()));
    Status viaShell = routes.shellRunAs(path, "", dir);
    if (viaShell) return {};
    if (viaShell.error().is(errElevationCancelledTag)) return std::unexpected(refusal(viaShell.error()));
    Status viaPs = routes.powerShell(path, "", dir);
    if (viaPs) return {};
    return fail("系统菜单:" + viaMenu.error().message() + "；ShellExecute:" + viaShell.error().message() +
                "；PowerShell:" + viaPs.error().message());
}

Status runElevated(const OpeningHooks& hooks, const std::string& commandLine, const std::string& workDir) {
    return runElevatedVia(defaultRunAsRoutes(hooks), commandLine, workDir);
}

Status runElevatedVia(const RunAsRoutes& routes, const std::string& commandLine, const std::string& workDir) {
    // Variables are expanded before the split, so text that comes from a variable takes part in
    // dividing program from arguments.
    auto [program, args] = splitCommandLine(expandWinEnv(commandLine));
    if (program.empty()) return fail("命令为空");
    // The routes take a bare path: "C:\my tools\x.exe" in quotes loses them here. The size test
    // keeps a lone quote from counting as a pair.
    if (program.size() >= 2 && program.front() == '"' && program.back() == '"') program = program.substr(1, program.size() - 2);

    std::string errors;
    // The verb route has no place for arguments, so it is tried only without them. Its error is
    // kept for the final message, which otherwise names two routes.
    if (args.empty()) {
        Status viaMenu = routes.shellVerb(program, "runas");
        if (viaMenu) return {};
        if (viaMenu.error().is(errElevationCancelledTag)) return std::unexpected(refusal(viaMenu.error()));
        errors = "系统菜单:" + viaMenu.error().message() + "；";
    }
    Status viaShell = routes.shellRunAs(program, args, workDir);
    if (viaShell) return {};
    if (viaShell.error().is(errElevationCancelledTag)) return std::unexpected(refusal(viaShell.error()));
    Status viaPs = routes.powerShell(program, args, workDir);
    if (viaPs) return {};
    return fail(errors + "ShellExecute:" + viaShell.error().message() + "；PowerShell:" + viaPs.error().message());
}

}  // namespace tarvok
