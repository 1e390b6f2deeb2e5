// Activation control on real windows of the test display: bringing a window to
// the foreground that the system refuses to raise uses the system's foreground
// permission calls (and then really raises it); the resident no-activate style is installed, lifted for a dialog
// and put back; a dialog is given the main window as its owner; a batch file or console program
// that the program started gives the activation back to the main window when it ends.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <future>
#include <thread>

#include "app/noactivate_windows.h"
#include "app/wiring.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "shell/openpath_windows.h"
#include "tests/fixtures/argdump/argdump_capture.h"
#include "tests/support/test_files.h"
#include "tests/support/test_support.h"

using namespace tarvok;
using namespace tarvok::test;
using namespace std::chrono_literals;

namespace {

// A plain top-level window of this thread.
struct TestWindow {
    HWND h = nullptr;
    explicit TestWindow(const wchar_t* title, DWORD exStyle = 0) {
        WNDCLASSEXW wc{sizeof wc};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"TarvokActivationTest";
        RegisterClassExW(&wc);
        h = CreateWindowExW(exStyle, wc.lpszClassName, title, WS_OVERLAPPEDWINDOW, 10, 10, 200, 120, nullptr, nullptr,
                            wc.hInstance, nullptr);
        ShowWindow(h, SW_SHOW);
        pump();
    }
    ~TestWindow() { DestroyWindow(h); }
    static void pump() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
};

// Waits (pumping this thread's messages) until `done` holds or 5 s pass.
template <class F>
bool waitFor(F done) {
    for (int i = 0; i < 250 && !done(); ++i) {
        TestWindow::pump();
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

}  // namespace

TEST(ForcedForeground, ARefusalIsAnsweredWithTheForegroundPermissionCalls) {
    TestWindow other(L"other"), target(L"target");
    ASSERT_TRUE(other.h && target.h);
    SetForegroundWindow(other.h);
    ASSERT_TRUE(waitFor([&] { return GetForegroundWindow() == other.h; }));

    // The system refuses the first attempt (as Windows does when another program has the
    // foreground); what is called then is recorded, and the calls themselves are the real ones.
    std::vector<std::string> calls;
    int refusals = 1;
    const ForegroundCalls recorded{
        [&](HWND h) {
            calls.push_back(h == target.h ? "set" : "set-other");
            if (refusals-- > 0) return false;
            return SetForegroundWindow(h) != FALSE;
        },
        [&](UINT code) {
            calls.push_back(code == LSFW_UNLOCK ? "unlock" : "lock");
            return LockSetForegroundWindow(code) != FALSE;
        },
        [&](DWORD pid) {
            calls.push_back(pid == GetCurrentProcessId() ? "allow-self" : "allow-other");
            return AllowSetForegroundWindow(pid) != FALSE;
        },
    };
    EXPECT_TRUE(forcedForegroundVia(recorded, target.h));
    EXPECT_EQ(calls, (std::vector<std::string>{"set", "unlock", "allow-self", "set"}));
    EXPECT_TRUE(waitFor([&] { return GetForegroundWindow() == target.h; }));
    // Accepted at once: nothing else is called.
    calls.clear();
    EXPECT_TRUE(forcedForegroundVia(recorded, other.h));
    EXPECT_EQ(calls, std::vector<std::string>{"set-other"});
}

TEST(NoActivate, StyleIsInstalledLiftedForADialogAndPutBackAndTheDialogIsOwnedByTheMainWindow) {
    TestWindow main(L"main");
    ASSERT_TRUE(main.h);
    const MainWindowActivation activation{AppShell()};
    EXPECT_FALSE(activation.tryInstall(nullptr));
    ASSERT_TRUE(activation.tryInstall(main.h));
    EXPECT_EQ(activation.mainHandle(), main.h);
    EXPECT_TRUE(GetWindowLongPtrW(main.h, GWL_EXSTYLE) & WS_EX_NOACTIVATE);
    EXPECT_TRUE(activation.tryInstall(main.h));  // already there

    auto putBack = activation.suspend("属性框期间");
    EXPECT_FALSE(GetWindowLongPtrW(main.h, GWL_EXSTYLE) & WS_EX_NOACTIVATE);
    putBack();
    EXPECT_TRUE(GetWindowLongPtrW(main.h, GWL_EXSTYLE) & WS_EX_NOACTIVATE);

    TestWindow dialog(L"属性");
    activation.adoptDialogOwner(dialog.h);
    EXPECT_EQ(reinterpret_cast<HWND>(GetWindowLongPtrW(dialog.h, GWLP_HWNDPARENT)), main.h);
    EXPECT_EQ(winTitleOf(dialog.h), "属性");
    EXPECT_EQ(winClassOf(dialog.h), "TarvokActivationTest");
    EXPECT_EQ(winClassOf(nullptr), "");
}

// The program's own wiring is in place (as after start-up), with the program's activation control
// on the test's main window: a batch file and a console program started through the launcher are
// watched, and once each has ended the main window is brought back to the foreground from the
// window that had taken it meanwhile.
TEST(NoActivate, MainWindowGetsTheActivationBackWhenAStartedProgramEnds) {
    ScratchDir scratch("reactivate");
    ArgdumpCapture cap(scratch.path());
    TestWindow other(L"other"), main(L"main");
    ASSERT_TRUE(other.h && main.h);
    ASSERT_TRUE(programOwners().activation.tryInstall(main.h));
    ASSERT_TRUE(waitFor([&] { return GetForegroundWindow() == main.h; }));
    // Asked again at every look: the started program's console can take the foreground (or leave
    // none) right after the first request, on a busy machine.
    auto otherInFront = [&] {
        return waitFor([&] {
            if (GetForegroundWindow() == other.h) return true;
            SetForegroundWindow(other.h);
            return false;
        });
    };

    // The batch file runs until the gate file exists, so the other window is put in front while
    // it still runs; the gate is opened on every way out, so the interpreter never outlives the test.
    const std::string gate = joinPath(scratch.path(), "gate");
    struct Gate {
        std::string path;
        ~Gate() { writeFileAtomic(path, "x"); }
    } opener{gate};
    const std::string bat = joinPath(scratch.path(), "held & run.cmd");
    ASSERT_TRUE(writeFileAtomic(bat, "@\"" + argdumpConsoleExe() + "\" held\r\n:wait\r\n@if not exist \"" + gate +
                                         "\" goto wait\r\n"));
    ASSERT_TRUE(LaunchPath(*programOwners().opening, bat));
    ASSERT_TRUE(cap.wait());
    ASSERT_TRUE(otherInFront());
    ASSERT_TRUE(writeFileAtomic(gate, "x"));
    EXPECT_TRUE(waitFor([&] { return GetForegroundWindow() == main.h; })) << "after the batch file ended";

    // A console program (it ends as soon as it has written its record).
    const std::string exe = joinPath(scratch.path(), "console tool.exe");
    ASSERT_TRUE(CopyFileW(toWide(argdumpConsoleExe()).c_str(), toWide(exe).c_str(), FALSE));
    ASSERT_TRUE(otherInFront());
    cap.reset();
    ASSERT_TRUE(LaunchPath(*programOwners().opening, exe));
    ASSERT_TRUE(cap.wait());
    EXPECT_TRUE(waitFor([&] { return GetForegroundWindow() == main.h; })) << "after the console program ended";
}
