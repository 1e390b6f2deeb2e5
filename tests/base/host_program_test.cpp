// Host programs started from under Wine: they run, their failures are reported, and starting them
// by any of this program's routes leaves every handle of this process open (Wine hands back no
// process information for them).
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "base/host_program_windows.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/spawn_windows.h"
#include "tests/support/test_files.h"
#include "tests/support/test_support.h"
#include "webshell/page_surface.h"

using namespace tarvok;

// Each way this program starts a process, given a host program: Wine hands back no process
// information for it, and none of them may close what its handle fields happen to hold.
TEST(HostProgram, EveryStartRunsItAndLeavesTheHandlesOfThisProcessOpen) {
    using Start = std::function<bool(const std::vector<std::string>&)>;
    auto fromArgs = [](const std::vector<std::string>& args) { return ProcessStart{args[0], buildCommandLine(args)}; };
    const std::vector<std::pair<const char*, Start>> starts = {
        {"startHostProgram", [](const std::vector<std::string>& args) { return bool(startHostProgram(args)); }},
        // Started, with no process handle to wait on (none exists) rather than a stray value.
        {"startProcess", [&](const std::vector<std::string>& args) {
             auto p = startProcess(fromArgs(args));
             return p && !p->process && p->pid == 0;
         }},
        {"startPiped", [&](const std::vector<std::string>& args) {
             auto p = startPiped(fromArgs(args));
             return p && !p->process && p->pid == 0;
         }},
    };
    test::ScratchDir dir{"hostprog"};
    std::vector<UniqueHandle> ours;
    for (int i = 0; i < 512; ++i) ours.emplace_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    for (const auto& [name, start] : starts) {
        for (int i = 0; i < 8; ++i) {
            const std::string file = joinPath(dir.path(), std::string(name) + std::to_string(i) + ".txt");
            const std::string unix = webshell::browser::unixPath(file);
            ASSERT_FALSE(unix.empty());
            ASSERT_TRUE(start({"/bin/sh", "-c", "echo ran > \"$1\"", "sh", unix})) << name;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!test::exists(file) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(test::exists(file)) << name << " " << file;
        }
        int closed = 0;
        for (auto& h : ours) {
            DWORD flags = 0;
            if (!GetHandleInformation(h.get(), &flags)) ++closed;
        }
        EXPECT_EQ(closed, 0) << name;
    }
}

TEST(HostProgram, AProgramThatIsNotThereIsAnError) {
    auto st = startHostProgram({"/nonexistent/tarvok-no-such-program"});
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("启动 /nonexistent/tarvok-no-such-program"), std::string::npos);
    EXPECT_FALSE(startHostProgram({}));
}
