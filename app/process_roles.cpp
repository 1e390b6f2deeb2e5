/*
 * Chooses a helper role from the argument after the program name and runs it, or answers nothing
 * so that the caller can go on as the user-facing instance. runHelperRole matches kSwitches,
 * checks the argument count and takes the runner from the caller's tables; --action-probe goes
 * through a second table, by subcommand. Bad usage gives 2, a known name without a runner 1, and
 * otherwise the runner's own code is returned.
 */
#include "app/process_roles.h"


#include "base/console.h"

namespace tarvok {

namespace {

struct HelperSwitch {
    const char* name;
    size_t needs;            // arguments needed after the switch (0: the child checks them itself)
    bool onlyWithMore;       // the switch counts only when at least one more argument follows
    const char* usage;       // printed when fewer than `needs` arguments follow
};

// In the order in which they are compared; the first that matches decides.
constexpr HelperSwitch kSwitches[] = {
    {"--set-vol-label", 3, false, "--set-vol-label 需要 3 个参数：<盘符> <卷标hex> <结果文件>"},
    {"--netenum-child", 0, true, nullptr},
    {"--disconnect-drive", 1, false, "--disconnect-drive 需要 1 个参数：<盘符>"},
    {"--map-drive", 2, false, "--map-drive 需要 2 个参数：<盘符> <凭据文件>"},
    {"--apply-update", 0, false, nullptr},
    {"--apply-plugin-update", 0, false, nullptr},
    {"--fileop-elevated", 1, false, "--fileop-elevated 需要 1 个参数：<计划文件路径>"},
    {"--comprobe", 0, true, nullptr},
    {"--companion", 0, true, nullptr},
    {"--props-probe", 0, true, nullptr},
    {"--action-probe", 0, true, nullptr},
};

struct ActionProbeCommand {
    const char* name;
    // A position in the whole argument list, not a count after the switch: create has 6, so
    // args[3] to args[6] must exist and the list needs at least 7 entries.
    size_t needsUpTo;  // the last argument position that must be present
    const char* usage;
};

constexpr ActionProbeCommand kActionProbe[] = {
    {"run", 4, "用法：--action-probe run <插件目录> <动作id> [工作目录] [文件列表JSON] [文本] [第二工作目录] [菜单键]"},
    {"list", 2, "用法：--action-probe list [插件目录]"},
    {"create", 6, "用法：--action-probe create <插件目录> <插件id> <程序路径> <规格JSON>"},
    {"update", 6, "用法：--action-probe update <插件目录> <插件id> <程序路径|-> <规格JSON>"},
    {"delete", 4, "用法：--action-probe delete <插件目录> <插件id>"},
    {"uiserve", 5, "用法：--action-probe uiserve <插件目录> <插件文件夹名> <文件列表JSON>"},
    {"uiwrite", 5, "用法：--action-probe uiwrite <插件目录> <插件文件夹名> <文件列表JSON|->"},
    {"uitask", 6, "用法：--action-probe uitask <插件目录> <插件文件夹名> <文件列表JSON> <参数JSON>"},
    {"uitaskcancel", 6, "用法：--action-probe uitaskcancel <插件目录> <插件文件夹名> <文件列表JSON> <参数JSON>"},
};

HelperRole findRole(const std::map<std::string, HelperRole>& table, const std::string& key) {
    // A missing key gives an empty std::function, which tests false, so callers can tell it from a
    // runner.
    auto it = table.find(key);
    return it == table.end() ? HelperRole() : it->second;
}

int notAvailable(const std::string& what) {
    writeStderr(roleNotAvailableText(what) + "\n");
    return 1;
}

int runActionProbe(const std::vector<std::string>& args, const HelperRoles& roles) {
    // Position 2 exists here because the --action-probe row sets onlyWithMore, so runHelperRole
    // gets this far only with three or more entries.
    const std::string& sub = args[2];
    for (const auto& cmd : kActionProbe) {
        if (sub != cmd.name) continue;
        if (args.size() <= cmd.needsUpTo) {
            writeStderr(std::string(cmd.usage) + "\n");
            return 2;
        }
        if (auto role = findRole(roles.actionProbe, sub)) return role(args);
        return notAvailable("--action-probe " + sub);
    }
    writeStderr("未知子命令： " + sub + "\n");
    return 2;
}

}  // namespace

std::string roleNotAvailableText(const std::string& what) { return "ERR: " + what + " 在此版本中不可用"; }

std::optional<int> runHelperRole(const std::vector<std::string>& args, const HelperRoles& roles) {
    if (args.size() < 2) return std::nullopt;
    const std::string& first = args[1];
    // The size check above keeps this unsigned subtraction from wrapping. With --map-drive and one
    // argument it is 1, below the 2 needed, so the usage is printed.
    const size_t after = args.size() - 2;
    for (const auto& sw : kSwitches) {
        if (first != sw.name) continue;
        if (sw.onlyWithMore && after < 1) continue;  // falls through to the later rows
        if (after < sw.needs) {
            writeStderr(std::string(sw.usage) + "\n");
            return 2;
        }
        if (first == "--action-probe") return runActionProbe(args, roles);
        if (auto role = findRole(roles.switches, first)) return role(args);
        return notAvailable(first);
    }
    // An onlyWithMore switch standing alone, such as --companion, also ends here.
    return std::nullopt;
}

}  // namespace tarvok
