// The Properties dialog chain. Wine shows no Properties dialog, so the chain's
// order and fallbacks are tested through its route seam (what each route is
// asked and what the call reports), the script route for real (a script that
// runs but shows nothing is not a success), and the dialog search on real
// dialog windows of this process.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <string>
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
        Status s = ShowPropertiesVia({route("owned", 1), route("verb", 2), route("menu", 3), route("script", 4)},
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
    // The first three routes are refused; the script route is the real one. Wine's PowerShell
    // runs and exits without showing anything.
    auto refused = [](const std::string&) -> Status { return fail("refused"); };
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    Status s = ShowPropertiesVia({refused, refused, refused, nullptr}, tmp);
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
