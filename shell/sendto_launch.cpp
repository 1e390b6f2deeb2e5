/*
 * Hands an item to another program, either by starting a shortcut's target directly or by letting
 * the shell open a Send To entry. Both check the item before it is put on a command line and use
 * its parent folder as the working directory.
 */
#include "shell/sendto_launch.h"

#include "base/cmd_template.h"
#include "base/cmdline_windows.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/spawn_windows.h"
#include "shell/openpath_windows.h"

namespace tarvok {

namespace {

std::string workDirOf(const std::string& item) {
    const std::string dir = parentDir(item);
    return dir == "." ? std::string() : dir;
}

}  // namespace

Status startSendToProgram(const std::string& program, const std::string& argText, const std::string& item) {
    // A batch target is read by cmd.exe, where a double quote in the item ends its quotes.
    if (Status st = checkCommandLineValue(item); !st) return st;
    // The program's own name comes first, as programs expect, then the shortcut's arguments, then
    // the item as the last one.
    std::vector<std::string> args{program};
    for (auto& a : tokenizeArgs(argText)) args.push_back(std::move(a));
    args.push_back(item);
    ProcessStart start;
    start.application = program;
    start.commandLine = buildCommandLine(args);
    start.workDir = workDirOf(item);
    auto started = startProcess(start);
    if (!started) return fail(Error::wrap("启动失败: " + started.error().message(), started.error()));
    return {};
}

Status openSendToEntry(const std::string& entryPath, const std::string& item) {
    if (Status st = checkCommandLineValue(item); !st) return st;
    // The shell takes the parameters as one string, so the item is quoted by hand; without quotes
    // a path with spaces would fall apart into several arguments.
    auto opened = shellExecuteMaskEx("", entryPath, "\"" + item + "\"", workDirOf(item), kMaskOpenFolder);
    if (!opened)
        return fail(Error::wrap("该条目由系统插件提供，当前环境暂不支持: " + opened.error().message(), opened.error()));
    return {};
}

}  // namespace tarvok
