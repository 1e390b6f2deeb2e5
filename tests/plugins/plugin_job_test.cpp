// Every child the program starts for its own work ends when the program ends, however it ends:
// the real program runs an action (through its "--action-probe run" role) whose program starts a
// grandchild, and is then killed outright.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/child_job_windows.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/spawn_windows.h"
#include "base/text.h"
#include "base/process.h"
#include "tests/plugins/plugin_test_support.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace tarvok::test;

namespace {

// Polls up to 600 times with 50 ms between tries, about 30 seconds. An empty file counts as not
// written yet. The result 0 means no process id came, either because the time ran out or because
// the program ended first, and the callers must check for it.
unsigned long waitForPid(const std::string& file, HANDLE program) {
    for (int i = 0; i < 600; ++i) {
        if (auto t = readFile(file); t && !t->empty()) return std::stoul(*t);
        if (WaitForSingleObject(program, 0) == WAIT_OBJECT_0) return 0;  // it ended before its child wrote
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

// A process that can no longer be opened counts as ended. Otherwise it is given 30 seconds, since
// ending a process is not instant.
bool ends(unsigned long pid) {
    UniqueHandle h(OpenProcess(SYNCHRONIZE, FALSE, pid));
    return !h || WaitForSingleObject(h.get(), 30000) == WAIT_OBJECT_0;
}

TEST(PluginJob, ChildrenEndWithTheProgram) {
    ScratchDir scratch("pluginjob");
    // The program is copied into a folder of its own because it takes its built-in plug-ins from
    // the folder "plugins" beside it. The copy then knows only the plug-in written here, which the
    // list check further down relies on.
    const std::string app = joinPath(scratch.path(), "app");
    ASSERT_TRUE(createDirs(app));
    const std::string exe = joinPath(app, "Tarvok.exe");
    ASSERT_TRUE(CopyFileW(toWide(tarvokExe()).c_str(), toWide(exe).c_str(), FALSE));
    const std::string kid = scratch.file("kid.pid"), grand = scratch.file("grand.pid");
    // Both processes report their ids through files, as the test does not start them itself. The
    // long sleep and timeout keep them from ending on their own while the test waits, so their end
    // can be put down to the program's.
    writePlugin(joinPath(app, "plugins"), "slow",
                nlohmann::json{{"id", "slow"}, {"type", "action"}, {"label", "L"}, {"cmd", actionfixExe()},
                               {"timeout", 600}, {"args", {"--pidfile", kid, "--grandchild", grand, "--sleep", "600000"}}}
                    .dump());

    auto started = startProcess(ProcessStart{exe, buildCommandLine({exe, "--action-probe", "run", "", "slow"}), scratch.path(),
                                             {}, CREATE_NO_WINDOW});
    ASSERT_TRUE(started) << started.error().message();
    const unsigned long kidPid = waitForPid(kid, started->process.get());
    const unsigned long grandPid = waitForPid(grand, started->process.get());
    ASSERT_NE(kidPid, 0u);
    ASSERT_NE(grandPid, 0u);
    // The handle is opened while the child is alive. As long as it is held, the system cannot give
    // the same process id to another process, so the later check looks at the right one.
    UniqueHandle kidHandle(OpenProcess(SYNCHRONIZE, FALSE, kidPid));
    ASSERT_TRUE(kidHandle);
    EXPECT_EQ(WaitForSingleObject(kidHandle.get(), 0), WAIT_TIMEOUT);  // running while the program runs

    // TerminateProcess gives the program no chance to run any cleanup of its own, so the children
    // must end without its help.
    ASSERT_TRUE(TerminateProcess(started->process.get(), 9));
    EXPECT_TRUE(ends(kidPid));
    EXPECT_TRUE(ends(grandPid));

    // The other subcommands of the role, on the same folder.
    auto list = runProcess(exe, {"--action-probe", "list"});
    ASSERT_EQ(list.exitCode, 0u) << list.err;
    // With exceptions turned off, output that cannot be parsed becomes a discarded value. The next
    // check then fails with the output shown, where an exception would hide it.
    const auto reply = nlohmann::json::parse(list.out, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << list.out;
    EXPECT_EQ(reply["builtinRoot"], joinPath(app, "plugins"));
    ASSERT_EQ(reply["plugins"].size(), 1u);
    EXPECT_EQ(reply["plugins"][0]["id"], "slow");
    auto removed = runProcess(exe, {"--action-probe", "delete", "", "slow"});
    EXPECT_EQ(removed.exitCode, 0u) << removed.err;
    EXPECT_EQ(removed.out, "deleted");
    EXPECT_FALSE(exists(joinPath(app, "plugins\\slow")));
    // The plug-in is gone by now, so the same command must report an error on the error output and
    // exit with 1.
    auto again = runProcess(exe, {"--action-probe", "delete", "", "slow"});
    EXPECT_EQ(again.exitCode, 1u);
    EXPECT_EQ(again.err, "ERR: 在插件目录中未找到 slow\n");
}

// Inside this process: a child started into the job and a tree job is a member of both, and
// ending its tree ends it without touching another member of the program's job.
TEST(PluginJob, TreeJobsNestInsideTheProgramJob) {
    ASSERT_NE(pluginJob(), nullptr);
    EXPECT_EQ(pluginJob(), pluginJob());
    // The tree job, if there is one, is handed over at creation through the attribute list, so the
    // child never runs outside it. Without a tree the list is built from no handles. The list has
    // to outlive the CreateProcessW call, which is why it is a named local.
    auto startSleeper = [](const TreeJob* tree) {
        JobStartList attrs(tree ? std::vector<HANDLE>{tree->get()} : std::vector<HANDLE>{});
        STARTUPINFOEXW six = {};
        six.StartupInfo.cb = sizeof(six);
        six.lpAttributeList = attrs.get();
        PROCESS_INFORMATION pi = {};
        // CreateProcessW may write into its command line, so it needs a buffer of its own and not
        // a constant string.
        std::wstring cmd = toWide(buildCommandLine({actionfixExe(), "--sleep", "600000"}));
        EXPECT_TRUE(CreateProcessW(toWide(actionfixExe()).c_str(), cmd.data(), nullptr, nullptr, FALSE,
                                   CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &six.StartupInfo, &pi));
        CloseHandle(pi.hThread);
        pluginJobAssign(pi.hProcess);
        return UniqueHandle(pi.hProcess);
    };
    TreeJob tree;
    ASSERT_TRUE(tree);
    UniqueHandle inTree = startSleeper(&tree), other = startSleeper(nullptr);
    BOOL member = FALSE;
    ASSERT_TRUE(IsProcessInJob(inTree.get(), pluginJob(), &member));
    EXPECT_TRUE(member);
    ASSERT_TRUE(IsProcessInJob(inTree.get(), tree.get(), &member));
    EXPECT_TRUE(member);
    ASSERT_TRUE(IsProcessInJob(other.get(), pluginJob(), &member));
    EXPECT_TRUE(member);
    tree.terminate(1);
    EXPECT_EQ(WaitForSingleObject(inTree.get(), 30000), WAIT_OBJECT_0);
    // A wait of zero only asks for the current state: the timeout means the second sleeper is
    // still running after the tree has ended.
    EXPECT_EQ(WaitForSingleObject(other.get(), 0), WAIT_TIMEOUT);
    // The second sleeper belongs to no tree and would otherwise run on until the test program
    // ends.
    TerminateProcess(other.get(), 0);
}

}  // namespace
