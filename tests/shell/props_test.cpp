// The Properties dialog chain: its order and fallbacks through its route seam
// (what each route is asked and what the call reports), the script route for
// real (a script that runs but shows nothing is not a success), the real chain
// on a real file (Wine shows the item menu's dialog modally), the paths refused
// up front, and the dialog search on real dialog windows of this process.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/props_windows.h"

using namespace tarvok;

namespace {

// A visible dialog window (class "#32770") of this thread with `title`.
HWND makeDialog(const wchar_t* title) {
    struct alignas(4) Template {
        DLGTEMPLATE t;
        WORD menu, cls, title;
    } tpl{};
    tpl.t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
    tpl.t.cx = 80;
    tpl.t.cy = 40;
    HWND h = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), &tpl.t, nullptr,
                                        [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
    if (h) SetWindowTextW(h, title);
    return h;
}

}  // namespace

TEST(PropsChain, EachRouteIsTriedInTurnUntilOneShowsTheDialogAndOnlyTheLastFailureIsReported) {
    PropertiesDialogs dialogs;
    struct Case {
        int succeeds;  // the first route that succeeds (0: none)
        std::vector<std::string> tried;
    };
    const Case cases[] = {
        {1, {"owned"}},
        {2, {"owned", "verb"}},
        {3, {"owned", "verb", "menu"}},
        {4, {"owned", "verb", "menu", "script"}},
        {0, {"owned", "verb", "menu", "script"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.succeeds);
        std::vector<std::string> tried;
        auto route = [&](const char* name, int position) {
            return [&, name, position](const std::string& path) -> Status {
                EXPECT_EQ(path, "C:\\x\\报告.txt");
                tried.push_back(name);
                if (position == c.succeeds) return {};
                return fail(std::string(name) + " 失败");
            };
        };
        Status s = dialogs.showVia({route("owned", 1), route("verb", 2), route("menu", 3), route("script", 4)},
                                     "  C:\\x\\报告.txt ");
        EXPECT_EQ(tried, c.tried);
        EXPECT_EQ(bool(s), c.succeeds != 0);
        if (!s) {
            EXPECT_NE(s.error().message().find("script 失败"), std::string::npos) << s.error().message();
            EXPECT_EQ(s.error().message().find("owned 失败"), std::string::npos) << s.error().message();
        }
    }
}

TEST(PropsChain, AScriptThatShowsNoDialogIsNoSuccess) {
    PropertiesDialogs dialogs;
    // The first three routes are refused; the script route is the real one. Wine's PowerShell
    // runs and exits without showing anything.
    auto refused = [](const std::string&) -> Status { return fail("refused"); };
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    Status s = dialogs.showVia({refused, refused, refused, nullptr}, tmp);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find("PowerShell 兜底"), std::string::npos) << s.error().message();
}

TEST(PropsDialogSearch, FindsTheLastVisiblePropertiesDialogOfThisProcess) {
    EXPECT_EQ(findPropsDialogHWND(), nullptr);
    HWND other = makeDialog(L"选项");
    HWND first = makeDialog(L"报告.txt 属性");
    ASSERT_TRUE(other && first);
    EXPECT_EQ(findPropsDialogHWND(), first);
    HWND second = makeDialog(L"Report Properties");
    ASSERT_TRUE(second);
    SetWindowPos(second, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // The last match in the system's window order: the one at the bottom.
    EXPECT_EQ(findPropsDialogHWND(), second);
    ShowWindow(second, SW_HIDE);
    EXPECT_EQ(findPropsDialogHWND(), first);
    // Another process's dialogs are not this process's.
    EXPECT_EQ(findPropsDialogHWND(GetCurrentProcessId() + 4), nullptr);
    DestroyWindow(second);
    DestroyWindow(first);
    DestroyWindow(other);
}

// The real chain on a real file. Under Wine the system's dialog comes from the item's menu and is
// modal: the request returns only once the dialog has closed. A user closes it here (a thread that
// waits for it to appear); the call must then answer success at once, without asking any other
// route, so the page never stands in with a second dialog of its own.
TEST(PropsChain, ADialogShownAndClosedWithinTheRequestIsOneSuccessfulShow) {
    PropertiesDialogs dialogs;
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    const std::string file = std::string(tmp) + "tarvok-props-shown.txt";
    HANDLE f = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);

    std::atomic<bool> done{false};
    std::vector<HWND> seen;
    std::mutex seenMu;
    std::thread user([&] {
        while (!done.load()) {
            if (HWND d = findPropsDialogHWND()) {
                {
                    std::lock_guard lock(seenMu);
                    if (std::find(seen.begin(), seen.end(), d) == seen.end()) seen.push_back(d);
                }
                PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
            }
            Sleep(50);
        }
    });
    std::vector<std::string> laterRoutes;
    auto later = [&](const char* name) {
        return [&, name](const std::string&) -> Status {
            laterRoutes.push_back(name);
            return fail(std::string(name) + " 不该被问到");
        };
    };
    // The first two routes are the system's; the script route would be asked only after a failure.
    Status s = dialogs.showVia({nullptr, nullptr, nullptr, later("script")}, file);
    done.store(true);
    user.join();
    DeleteFileA(file.c_str());
    EXPECT_TRUE(s) << (s ? "" : s.error().message());
    EXPECT_TRUE(laterRoutes.empty());
    std::lock_guard lock(seenMu);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(findPropsDialogHWND(), nullptr);
}

TEST(PropsChain, AnEmptyOrOverlongPathIsRefusedBeforeAnyRouteIsAsked) {
    PropertiesDialogs dialogs;
    const std::string longPath = "C:\\" + std::string(32000, 'a');
    const std::string justTooLong = "C:\\" + std::string(MAX_PATH - 3, 'b');  // 260 units
    struct Case {
        std::string path;
        const char* message;
    } cases[] = {
        {"", "路径为空"},
        {"  \t ", "路径为空"},
        {longPath, "路径过长"},
        {justTooLong, "路径过长"},
    };
    for (const auto& c : cases) {
        int asked = 0;
        auto route = [&](const std::string&) -> Status {
            ++asked;
            return {};
        };
        Status s = dialogs.showVia({route, route, route, route}, c.path);
        ASSERT_FALSE(s) << c.path.size();
        EXPECT_NE(s.error().message().find(c.message), std::string::npos) << s.error().message();
        EXPECT_EQ(asked, 0);
    }
    // The longest path the dialogs take still goes to the routes.
    int asked = 0;
    Status s = dialogs.showVia({[&](const std::string&) -> Status {
                                      ++asked;
                                      return {};
                                  },
                                  nullptr, nullptr, nullptr},
                                 "C:\\" + std::string(MAX_PATH - 4, 'c'));
    EXPECT_TRUE(s);
    EXPECT_EQ(asked, 1);
}
