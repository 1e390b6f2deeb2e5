// The helper switches, run on the real executable.
#include <gtest/gtest.h>

#include "app/process_roles.h"
#include "app/program_start.h"
#include "tests/support/test_support.h"

using tarvok::test::runTarvok;

namespace {

struct RoleCase {
    // Starts at the switch, without the program name that the vectors given to runHelperRole carry
    // first.
    std::vector<std::string> args;
    unsigned long exitCode;
    std::string stderrText;  // the whole standard error
};

TEST(HelperRoles, SwitchTable) {
    // Most rows stop at an argument check and exit with 2: `--set-vol-label C: 6162`, for example,
    // gives two of three arguments. The last row has enough arguments to get further and exits
    // with 1 because the directory x does not exist.
    const RoleCase cases[] = {
        {{"--set-vol-label", "C:", "6162"}, 2, "--set-vol-label 需要 3 个参数：<盘符> <卷标hex> <结果文件>\n"},
        {{"--set-vol-label"}, 2, "--set-vol-label 需要 3 个参数：<盘符> <卷标hex> <结果文件>\n"},
        {{"--disconnect-drive"}, 2, "--disconnect-drive 需要 1 个参数：<盘符>\n"},
        {{"--map-drive", "Z:"}, 2, "--map-drive 需要 2 个参数：<盘符> <凭据文件>\n"},
        {{"--fileop-elevated"}, 2, "--fileop-elevated 需要 1 个参数：<计划文件路径>\n"},
        {{"--apply-update"}, 2, "--apply-update 需要 4 个参数：<更新包hex> <目标exe hex> <父进程PID> <SHA-256>\n"},
        {{"--companion", "nope"}, 2, "unknown companion kind: nope\n"},
        {{"--action-probe", "nosuch"}, 2, "未知子命令： nosuch\n"},
        {{"--action-probe", "run", "C:\\plugins"}, 2,
         "用法：--action-probe run <插件目录> <动作id> [工作目录] [文件列表JSON] [文本] [第二工作目录] [菜单键]\n"},
        {{"--action-probe", "uiserve", "C:\\plugins", "x", "[]"}, 1, "ERR: 插件目录不存在：x\n"},
    };
    for (const auto& c : cases) {
        // A run that exceeds 30 seconds ends the whole test, while a wrong code or text only marks
        // its row and lets the later ones run.
        auto r = runTarvok(c.args, 30000);
        std::string label;
        for (auto& a : c.args) label += a + " ";
        ASSERT_FALSE(r.timedOut) << label;
        EXPECT_EQ(r.exitCode, c.exitCode) << label;
        EXPECT_EQ(r.err, c.stderrText) << label;
        // Messages belong on standard error alone, so any output here fails the row.
        EXPECT_EQ(r.out, "") << label;
    }
}

// A switch compared case-sensitively: a capitalised one is no helper switch at all, and the
// in-process dispatcher answers that the command line names no role.
TEST(HelperRoles, OnlyExactSwitchesCount) {
    const tarvok::HelperRoles roles = tarvok::builtHelperRoles(tarvok::StandIns{});
    // Three arguments follow, the number the real switch needs, so only the capitals can be the
    // reason for no match.
    EXPECT_FALSE(tarvok::runHelperRole({"Tarvok.exe", "--Set-Vol-Label", "a", "b", "c"}, roles).has_value());
    EXPECT_FALSE(tarvok::runHelperRole({"Tarvok.exe", "--comprobe"}, roles).has_value());
    EXPECT_FALSE(tarvok::runHelperRole({"Tarvok.exe", "--action-probe"}, roles).has_value());
    EXPECT_FALSE(tarvok::runHelperRole({"Tarvok.exe"}, roles).has_value());
    // A known switch with its arguments missing still yields a value. That separates a badly used
    // role from a command line that names none.
    EXPECT_TRUE(tarvok::runHelperRole({"Tarvok.exe", "--map-drive"}, roles).has_value());
}

TEST(HelperRoles, ProvidedRoleRunsWithTheWholeCommandLine) {
    std::vector<std::string> seen;
    tarvok::HelperRoles roles;
    // The handler gets the program name and the switch as well as the argument, and its return
    // value comes back as the result. Comparing with 7 also fails if no role was matched.
    roles.switches["--disconnect-drive"] = [&](const std::vector<std::string>& a) {
        seen = a;
        return 7;
    };
    EXPECT_EQ(tarvok::runHelperRole({"Tarvok.exe", "--disconnect-drive", "Z:"}, roles), 7);
    EXPECT_EQ(seen, (std::vector<std::string>{"Tarvok.exe", "--disconnect-drive", "Z:"}));
}

}  // namespace
