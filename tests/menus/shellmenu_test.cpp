// The system context-menu object: acquired, filled and used on the one menu thread (a
// single-threaded apartment), the route chain's errors, the classic walk, a popup menu from a
// handler that faults, item labels from help texts, the native menu at the cursor, and the menu
// thread's replacement when a task hangs.
#include <gtest/gtest.h>

#include <future>

#include "base/diag_windows.h"
#include "base/files.h"
#include "base/guarded_call.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "menus/shellmenu_windows.h"
#include "tests/support/test_support.h"

namespace tarvok {
namespace {

std::string commandLog() { return readFile(joinPath(diagTmpDir(), "cv_cmd_diag.log")).value_or(""); }

TEST(SystemMenu, AcquiredFilledAndUsedOnTheMenuThread) {
    SystemContextMenus menus;
    test::ScratchDir dir("sysmenu");
    const std::string file = dir.file("plain-" + std::to_string(GetCurrentProcessId()) + ".txt");
    ASSERT_TRUE(writeFileAtomic(file, "x"));
    createDirs(dir.file("deep1\\deep2\\deep3"));
    const std::string deep = dir.file("deep1\\deep2\\deep3\\leaf.txt");
    ASSERT_TRUE(writeFileAtomic(deep, "y"));

    for (const std::string& path : {file, dir.file("deep1"), deep}) {
        DWORD usedOn = 0;
        APTTYPE apartment = APTTYPE_MTA;
        APTTYPEQUALIFIER qualifier{};
        int count = -1;
        std::vector<std::string> labels;
        const Status st = menus.use(path, [&](IContextMenu* menu) -> Status {
            usedOn = GetCurrentThreadId();
            CoGetApartmentType(&apartment, &qualifier);
            auto filled = populateMenu(menu);
            if (!filled) return fail(filled.error());
            count = filled->second;
            for (int i = 0; i < count; ++i) labels.push_back(menuLabelAt(menu, filled->first.get(), i));
            return {};
        });
        ASSERT_TRUE(st) << path << ": " << st.error().message();
        EXPECT_EQ(usedOn, menus.thread().threadId());
        EXPECT_NE(usedOn, GetCurrentThreadId());
        EXPECT_TRUE(apartment == APTTYPE_STA || apartment == APTTYPE_MAINSTA) << apartment;
        EXPECT_GT(count, 0) << path;
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const std::string& l) { return !l.empty(); })) << path;
    }
    // A plain local file is reached through its parent folder: no fallback is logged.
    EXPECT_EQ(commandLog().find(baseName(file)), std::string::npos);

    // The classic walk binds each folder in turn and asks the last for the file's object.
    auto walked = menus.thread().run<bool>([&]() -> Result<bool> {
        auto menu = classicContextmenu(deep);
        if (!menu) return fail(menu.error());
        return true;
    });
    EXPECT_TRUE(walked) << walked.error().message();
}

TEST(SystemMenu, UnparsablePathGivesTheCombinedError) {
    SystemContextMenus menus;
    const std::string name = "tarvok-nowhere-" + std::to_string(GetCurrentProcessId()) + ".txt";
    const std::string path = "Q:\\no\\such\\" + name;
    bool used = false;
    const Status st = menus.use(path, [&](IContextMenu*) -> Status {
        used = true;
        return {};
    });
    ASSERT_FALSE(st);
    EXPECT_FALSE(used);
    const std::string& msg = st.error().message();
    EXPECT_TRUE(msg.starts_with("系统菜单获取失败：主路径 SHCreateItemFromParsingName 失败")) << msg;
    EXPECT_NE(msg.find("；回退 SHParseDisplayName 失败 (hr=0x"), std::string::npos) << msg;
    EXPECT_NE(commandLog().find("  [ctx] flat 路径失败 path=" + name + " err="), std::string::npos);

    const Status empty = menus.use("  ", [](IContextMenu*) -> Status { return {}; });
    ASSERT_FALSE(empty);
    EXPECT_NE(commandLog().find(" err=空路径"), std::string::npos);
}

// A context-menu object of our own, as a shell extension would hand it over.
struct FakeMenu {
    const void* const* vtbl;
    bool faultInQuery = false;
};
uint32_t __stdcall fakeRelease(FakeMenu*) { return 0; }
uint32_t __stdcall fakeQuery(FakeMenu* self, HMENU menu, UINT, UINT first, UINT, UINT) {
    if (self->faultInQuery) *static_cast<volatile int*>(nullptr) = 1;
    InsertMenuW(menu, 0, MF_BYPOSITION | MF_STRING, first + 1, L"  Text item  ");
    InsertMenuW(menu, 1, MF_BYPOSITION | MF_OWNERDRAW, first + 5, nullptr);
    InsertMenuW(menu, 2, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
    return 0x80004005;  // a failure code is accepted as it is
}
uint32_t __stdcall fakeCommandString(FakeMenu*, UINT_PTR id, UINT type, UINT*, char* out, UINT size) {
    if (type != GCS_HELPTEXTA || id != 5 || size < 32) return 0x80004005;
    strcpy(out, " Help of five ");
    return 0;
}
const void* const kFakeMenuTable[] = {nullptr, nullptr, reinterpret_cast<const void*>(&fakeRelease),
                                      reinterpret_cast<const void*>(&fakeQuery), nullptr,
                                      reinterpret_cast<const void*>(&fakeCommandString)};

TEST(SystemMenu, PopupFromAForeignHandler) {
    FakeMenu fake{kFakeMenuTable};
    auto* menu = reinterpret_cast<IContextMenu*>(&fake);
    auto filled = populateMenu(menu);
    ASSERT_TRUE(filled) << filled.error().message();
    ASSERT_EQ(filled->second, 3);
    const HMENU popup = filled->first.get();
    EXPECT_EQ(menuLabelAt(menu, popup, 0), "Text item");
    EXPECT_EQ(menuLabelAt(menu, popup, 1), "Help of five");  // no text: the command's help text
    EXPECT_EQ(menuLabelAt(menu, popup, 2), "");
    EXPECT_EQ(menuLabelAt(menu, popup, 7), "");

    fake.faultInQuery = true;
    auto faulted = populateMenu(menu);
    ASSERT_FALSE(faulted);
    EXPECT_EQ(faulted.error().message(), "系统菜单查询异常（受限环境）");
}

// The native menu stays open at the cursor until it is closed; closing it without a choice is
// not an error once it was open.
TEST(SystemMenu, NativeMenuShownAtTheCursor) {
    SystemContextMenus menus;
    test::ScratchDir dir("nativemenu");
    const std::string file = dir.file("shown.txt");
    ASSERT_TRUE(writeFileAtomic(file, "x"));
    auto shown = std::async(std::launch::async, [&] { return menus.showNative(file); });
    HWND popup = nullptr;
    while (!popup && shown.wait_for(std::chrono::milliseconds(20)) == std::future_status::timeout) {
        EnumThreadWindows(menus.thread().threadId(), [](HWND w, LPARAM out) -> BOOL {
            wchar_t cls[16] = {};
            GetClassNameW(w, cls, 16);
            if (wcscmp(cls, L"#32768") == 0 && IsWindowVisible(w)) {
                *reinterpret_cast<HWND*>(out) = w;
                return FALSE;
            }
            return TRUE;
        }, reinterpret_cast<LPARAM>(&popup));
    }
    ASSERT_TRUE(popup) << shown.get().error().message();
    // Past the "returned at once" bound before the menu is closed with Escape.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(popup, WM_KEYUP, VK_ESCAPE, 0);
    const Status st = shown.get();
    EXPECT_TRUE(st) << st.error().message();
    EXPECT_FALSE(menus.showNative(""));
}

// The menu thread belongs to its owner: it ends (and is joined) when the owner goes, also while
// nothing else stops it.
TEST(MenuThread, EndsWithItsOwner) {
    auto menus = std::make_unique<SystemContextMenus>();
    auto id = menus->thread().run<DWORD>([]() -> Result<DWORD> { return GetCurrentThreadId(); });
    ASSERT_TRUE(id);
    UniqueHandle thread(OpenThread(SYNCHRONIZE, FALSE, *id));
    ASSERT_TRUE(thread);
    EXPECT_EQ(WaitForSingleObject(thread.get(), 0), DWORD(WAIT_TIMEOUT));
    menus.reset();
    EXPECT_EQ(WaitForSingleObject(thread.get(), 10000), DWORD(WAIT_OBJECT_0));
}

TEST(MenuThread, HungTaskCostsItsThreadOnly) {
    StaWorker worker("test");
    auto first = worker.run<DWORD>([]() -> Result<DWORD> { return GetCurrentThreadId(); });
    ASSERT_TRUE(first);
    UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle running(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE h = release.get(), r = running.get();
    auto hung = std::async(std::launch::async, [&] {
        return worker.run<int>([h, r]() -> Result<int> {
            SetEvent(r);
            WaitForSingleObject(h, INFINITE);
            return 1;
        }, std::chrono::milliseconds(200), "卡住了");
    });
    ASSERT_EQ(WaitForSingleObject(r, 10000), WAIT_OBJECT_0);
    // Queued behind the hung task: it moves to the fresh thread.
    auto queued = std::async(std::launch::async, [&] {
        return worker.run<DWORD>([]() -> Result<DWORD> { return GetCurrentThreadId(); });
    });
    const auto timedOut = hung.get();
    ASSERT_FALSE(timedOut);
    EXPECT_EQ(timedOut.error().message(), "卡住了");
    EXPECT_EQ(worker.abandonedThreads(), 1);
    const auto moved = queued.get();
    ASSERT_TRUE(moved);
    EXPECT_NE(*moved, *first);
    auto later = worker.run<DWORD>([]() -> Result<DWORD> { return GetCurrentThreadId(); });
    ASSERT_TRUE(later);
    EXPECT_EQ(*later, *moved);
    EXPECT_EQ(worker.threadId(), *later);
    // Calls from the worker's own thread run inline instead of waiting on themselves.
    auto nested = worker.run<DWORD>([&]() -> Result<DWORD> {
        return worker.run<DWORD>([]() -> Result<DWORD> { return GetCurrentThreadId(); });
    });
    ASSERT_TRUE(nested);
    EXPECT_EQ(*nested, *later);
    SetEvent(h);
}

}  // namespace
}  // namespace tarvok
