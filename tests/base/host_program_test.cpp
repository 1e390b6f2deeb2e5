// Host programs started from under Wine: they run, their failures are reported, and starting them
// leaves every handle of this process open (Wine hands back no process information for them).
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/handles.h"
#include "base/host_program_windows.h"
#include "base/paths.h"
#include "tests/support/test_files.h"
#include "tests/support/test_support.h"
#include "webshell/page_surface.h"

using namespace tarvok;

TEST(HostProgram, RunsAndLeavesTheHandlesOfThisProcessOpen) {
    test::ScratchDir dir{"hostprog"};
    std::vector<UniqueHandle> ours;
    for (int i = 0; i < 512; ++i) ours.emplace_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    for (int i = 0; i < 8; ++i) {
        const std::string file = joinPath(dir.path(), "out" + std::to_string(i) + ".txt");
        const std::string unix = webshell::browser::unixPath(file);
        ASSERT_FALSE(unix.empty());
        ASSERT_TRUE(startHostProgram({"/bin/sh", "-c", "echo ran > \"$1\"", "sh", unix}));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!test::exists(file) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(test::exists(file)) << file;
    }
    int closed = 0;
    for (auto& h : ours) {
        DWORD flags = 0;
        if (!GetHandleInformation(h.get(), &flags)) ++closed;
    }
    EXPECT_EQ(closed, 0);
}

TEST(HostProgram, AProgramThatIsNotThereIsAnError) {
    auto st = startHostProgram({"/nonexistent/tarvok-no-such-program"});
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message().find("启动 /nonexistent/tarvok-no-such-program"), std::string::npos);
    EXPECT_FALSE(startHostProgram({}));
}
