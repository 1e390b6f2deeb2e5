// Dragging out of the window as another program sees it: a drop target of our own, registered on
// a window under the cursor, receives the drag that DragOut::start starts and reads the file list
// as any receiver would; the drop source answers through its interface; a release over the
// organiser's desktop is taken over and its items land in a scratch Desktop folder.
#include <gtest/gtest.h>

#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <thread>
#include <optional>

#include "base/diag_windows.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/paths.h"
#include "tests/fs/op_events.h"
#include "tests/support/test_files.h"
#include "tests/transfer/clip_fixture.h"
#include "transfer/dataobj_windows.h"
#include "transfer/dragout_windows.h"
#include "transfer/dragtakeover_windows.h"
#include "transfer/mtpdev_windows.h"

namespace tarvok {
namespace {

using test::ScratchDir;

bool sameFolderPathForTest(const std::string& a, const std::string& b) {
    return CompareStringOrdinal(toWide(cleanPath(a)).c_str(), -1, toWide(cleanPath(b)).c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool exists(const std::string& p) { return GetFileAttributesW(toWide(p).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string readAll(const std::string& p) {
    HANDLE h = CreateFileW(toWide(p).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    char buf[256];
    DWORD n = 0;
    ReadFile(h, buf, sizeof buf, &n, nullptr);
    CloseHandle(h);
    return std::string(buf, n);
}

// A receiving program's drop target: takes a copy and reads the file list on drop.
class ReadingTarget final : public IDropTarget {
public:
    std::vector<std::string> dropped;
    int enters = 0, drops = 0;
    DWORD answer = DROPEFFECT_COPY;
    std::function<void()> onEnter;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDropTarget)) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
        ++enters;
        if (onEnter) onEnter();
        *effect = answer;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
        *effect = answer;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* obj, DWORD, POINTL, DWORD* effect) override {
        ++drops;
        FORMATETC f{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM m{};
        if (obj->GetData(&f, &m) == S_OK) {
            HDROP d = static_cast<HDROP>(m.hGlobal);
            const UINT n = DragQueryFileW(d, 0xFFFFFFFF, nullptr, 0);
            for (UINT i = 0; i < n; ++i) {
                wchar_t buf[MAX_PATH * 4];
                DragQueryFileW(d, i, buf, MAX_PATH * 4);
                dropped.push_back(toUtf8(buf));
            }
            ReleaseStgMedium(&m);
        }
        *effect = answer;
        return S_OK;
    }
};

LRESULT CALLBACK plainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

void registerClass(const wchar_t* name) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = plainProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = name;
    RegisterClassW(&wc);
}

// A top-level window of class `topClass` at (100,100)-(300,300) with `depth` nested children of
// a plain class; the cursor is put in its middle. Returns the innermost window.
struct WindowStack {
    HWND top = nullptr;
    HWND inner = nullptr;
    WindowStack(const wchar_t* topClass, int depth) {
        registerClass(topClass);
        registerClass(L"TvkDragLeaf");
        top = CreateWindowExW(WS_EX_TOPMOST, topClass, L"", WS_POPUP | WS_VISIBLE, 100, 100, 200, 200, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
        inner = top;
        for (int i = 0; i < depth; ++i)
            inner = CreateWindowExW(0, L"TvkDragLeaf", L"", WS_CHILD | WS_VISIBLE, 0, 0, 200, 200, inner, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
        SetCursorPos(200, 200);
    }
    ~WindowStack() { DestroyWindow(top); }
};

// The drags of these tests: their user-interface thread is an apartment thread that puts a
// receiving window under the cursor and then runs the drag; the delayed releases and the
// take-over wait until a test runs them.
struct DragRig {
    ReadingTarget target;
    const wchar_t* topClass = L"TvkDropHere";
    int depth = 0;
    std::atomic<int> uiRuns{0};
    std::vector<std::function<void()>> delayed;
    std::vector<std::chrono::milliseconds> delays;
    std::vector<std::function<void()>> background;

    DragOut drag{std::make_shared<Devices>(defaultDeviceDeps()),
                 DragOutHooks{
            [this](std::function<void()> fn) {
                ++uiRuns;
                std::thread t([&] {
                    OleInitialize(nullptr);
                    {
                        WindowStack w(topClass, depth);
                        RegisterDragDrop(w.inner, &target);
                        fn();
                        RevokeDragDrop(w.inner);
                    }
                    OleUninitialize();
                });
                t.join();
            },
            [this](std::chrono::milliseconds d, std::function<void()> fn) {
                delays.push_back(d);
                delayed.push_back(std::move(fn));
            },
            [] { return static_cast<HWND>(nullptr); },
            [this](std::function<void()> fn) { background.push_back(std::move(fn)); },
        }};
    void releaseDelayed() {
        std::thread t([&] {
            OleInitialize(nullptr);
            for (auto& f : delayed) f();
            OleUninitialize();
        });
        t.join();
        delayed.clear();
    }
};

TEST(DragOut, AnotherProgramReceivesTheDraggedFiles) {
    ScratchDir dir("drag");
    test::writeFileAt(dir.file("a.txt"), "alpha");
    test::writeFileAt(dir.file("子\\b.txt"), "bravo");
    DragRig rig;
    const size_t before = liveDataObjects();
    ASSERT_TRUE(rig.drag.start({dir.file("a.txt"), dir.file("子"), "relative\\nowhere"}).has_value());
    EXPECT_EQ(rig.uiRuns.load(), 1);
    EXPECT_EQ(rig.target.drops, 1);
    // The unresolvable path is dropped; the folder travels as itself, not expanded.
    EXPECT_EQ(rig.target.dropped, (std::vector<std::string>{dir.file("a.txt"), dir.file("子")}));
    // The drop-only object outlives the drag by 30 s for late readers, then goes.
    ASSERT_EQ(rig.delays, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(30000)}));
    EXPECT_EQ(liveDataObjects(), before + 1);
    rig.releaseDelayed();
    EXPECT_EQ(liveDataObjects(), before);

    const DragOutSnapshot s = rig.drag.snapshot();
    EXPECT_FALSE(s.active);
    EXPECT_NE(s.releaseMs, 0);
    EXPECT_TRUE(rig.drag.recentlyActiveAt(s.endMs + 2900));
    EXPECT_FALSE(rig.drag.recentlyActiveAt(s.endMs + 3100));
    // Nothing was taken over: the files stay where they are.
    EXPECT_TRUE(rig.background.empty());
    EXPECT_EQ(readAll(dir.file("a.txt")), "alpha");
}

TEST(DragOut, NoDragWithoutPathsAndNoSecondDragDuringOne) {
    DragRig rig;
    // Only unresolvable paths: success without a drag.
    ASSERT_TRUE(rig.drag.start({"relative.txt", "C:rel", "\\\\.\\pipe\\x"}).has_value());
    EXPECT_EQ(rig.uiRuns.load(), 0);
    EXPECT_FALSE(rig.drag.snapshot().active);

    // Device items that cannot be listed fail before any drag, with the device owner's error.
    auto device = rig.drag.start({"mtp://no-such-device/x"});
    EXPECT_FALSE(device.has_value());
    EXPECT_EQ(rig.target.enters, 0);
    EXPECT_FALSE(rig.drag.snapshot().active);

    ScratchDir dir("drag2");
    test::writeFileAt(dir.file("x.txt"), "x");
    bool secondOk = false;
    bool activeDuring = false;
    rig.target.onEnter = [&] {
        activeDuring = rig.drag.snapshot().active && rig.drag.recentlyActive();
        std::thread([&] { secondOk = rig.drag.start({dir.file("x.txt")}).has_value(); }).join();
    };
    const int runs = rig.uiRuns.load();
    ASSERT_TRUE(rig.drag.start({dir.file("x.txt")}).has_value());
    EXPECT_TRUE(activeDuring);
    EXPECT_TRUE(secondOk);
    EXPECT_EQ(rig.uiRuns.load(), runs + 1);  // the second call started no drag of its own
    EXPECT_EQ(rig.target.dropped, std::vector<std::string>{dir.file("x.txt")});
    rig.releaseDelayed();
}

TEST(DropSource, AnswersThroughItsInterface) {
    DragOut drag(nullptr, {});
    IDropSource* src = drag.dropSource();
    ASSERT_EQ(src, drag.dropSource());
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(src->QueryInterface(IID_IDropSource, &out), S_OK);
    EXPECT_EQ(out, src);
    const ULONG after = src->AddRef();
    EXPECT_EQ(src->Release(), after - 1);
    EXPECT_EQ(src->Release(), after - 2);  // the QueryInterface reference; nothing is freed
    EXPECT_EQ(src->QueryInterface(IID_IDataObject, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(src->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    EXPECT_EQ(src->GiveFeedback(DROPEFFECT_MOVE), DRAGDROP_S_USEDEFAULTCURSORS);
    EXPECT_EQ(drag.snapshot().lastFeedback, static_cast<DWORD>(DROPEFFECT_MOVE));

    drag.resetForDrag(false, nullptr);
    struct Case {
        BOOL escape;
        DWORD keys;
        HRESULT want;
    };
    for (const Case& c : {Case{TRUE, MK_LBUTTON, DRAGDROP_S_CANCEL}, Case{FALSE, MK_LBUTTON, S_OK},
                          Case{FALSE, MK_RBUTTON | MK_CONTROL, S_OK}, Case{FALSE, MK_CONTROL, DRAGDROP_S_DROP},
                          Case{FALSE, 0, DRAGDROP_S_DROP}})
        EXPECT_EQ(src->QueryContinueDrag(c.escape, c.keys), c.want) << c.escape << " " << c.keys;
}

TEST(DropSource, GuardPutsTheMainWindowBackOnce) {
    registerClass(L"TvkFrontApp");
    registerClass(L"TvkMainWin");
    HWND other = CreateWindowExW(0, L"TvkFrontApp", L"", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    HWND main = CreateWindowExW(0, L"TvkMainWin", L"", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    DragOut drag(nullptr, DragOutHooks{nullptr, nullptr, [main] { return main; }, nullptr});
    SetForegroundWindow(other);
    drag.resetForDrag(false, GetForegroundWindow());
    ASSERT_EQ(GetForegroundWindow(), other);
    IDropSource* src = drag.dropSource();
    EXPECT_EQ(src->QueryContinueDrag(FALSE, MK_LBUTTON), S_OK);
    EXPECT_FALSE(drag.snapshot().zOrderRestored);  // the main window is not in front: nothing to do
    SetForegroundWindow(main);
    ASSERT_EQ(GetForegroundWindow(), main);
    EXPECT_EQ(src->QueryContinueDrag(FALSE, MK_LBUTTON), S_OK);
    EXPECT_TRUE(drag.snapshot().zOrderRestored);
    // The main window now lies right behind the other program's window.
    EXPECT_EQ(GetWindow(other, GW_HWNDNEXT), main);
    DestroyWindow(main);
    DestroyWindow(other);
}

TEST(Takeover, DesktopRecognisedUpToFiveAncestorsAbove) {
    struct Case {
        int depth;
        bool hit;
    };
    for (const Case c : {Case{0, true}, Case{3, true}, Case{5, true}, Case{6, false}}) {
        WindowStack w(L"_CLS_DESK_", c.depth);
        const DesktopHit h = marbletonDesktopAt(200, 200);
        EXPECT_EQ(h.window, w.inner) << c.depth;
        EXPECT_EQ(h.hit, c.hit) << c.depth << " " << h.chain;
    }
    WindowStack w(L"_CLS_DESK_", 1);
    EXPECT_EQ(marbletonDesktopAt(200, 200).chain, "TvkDragLeaf < _CLS_DESK_");
}

// A folder on a second volume: Wine maps drive Z: to the host's root, and /dev/shm is a memory
// file system there, another volume than the one of the prefix's drive C: that holds the scratch
// folders. Empty when this host has none.
std::string otherVolumeFolder() {
    const std::string shm = "Z:\\dev\\shm";
    if (!isDirectory(shm)) return {};
    const std::string dir = shm + "\\" + test::uniqueName("tarvok-takeover");
    return CreateDirectoryW(toWide(dir).c_str(), nullptr) ? dir : std::string();
}

// The take-over works on its own: no operation, progress or question reaches the page.
void expectNothingReported(const test::EventLog& events) {
    for (const auto& e : events.all()) ADD_FAILURE() << "sent " << e.name << " " << e.data.dump();
}

TEST(Takeover, CopiesMovesAndSkipsIntoTheDesktopQuietly) {
    const std::string farDir = otherVolumeFolder();
    if (farDir.empty()) GTEST_SKIP() << "no second volume on this host";
    ScratchDir src("tsrc");
    ScratchDir desk("tdesk");
    test::writeFileAt(src.file("copy.txt"), "c");
    test::writeFileAt(src.file("move.txt"), "m");
    test::writeFileAt(src.file("tree\\in\\deep.txt"), "d");
    test::writeFileAt(src.file("kept\\k.txt"), "k");
    test::writeFileAt(desk.file("already.txt"), "here");
    const std::string farFile = farDir + "\\far.txt";
    test::writeFileAt(farFile, "farFile");
    // A rename between the two fails, as between volumes on Windows.
    test::writeFileAt(farDir + "\\probe.txt", "p");
    const BOOL renamed = MoveFileExW(toWide(farDir + "\\probe.txt").c_str(), toWide(desk.file("probe.txt")).c_str(), 0);
    const DWORD why = GetLastError();
    ASSERT_FALSE(renamed);
    EXPECT_EQ(why, static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));
    auto item = [](const std::string& p, bool dir) { return DragItem{p, "", 0, 0, dir}; };
    test::EventLog events;

    const TakeoverCounts copied = takeoverInto({item(src.file("copy.txt"), false), item(src.file("tree"), true),
                                                item(desk.file("already.txt"), false)},
                                               false, desk.path());
    EXPECT_EQ(copied.done, 2);
    EXPECT_EQ(copied.skipped, 1);
    EXPECT_EQ(copied.failed, 0);
    EXPECT_EQ(readAll(desk.file("copy.txt")), "c");
    EXPECT_EQ(readAll(desk.file("tree\\in\\deep.txt")), "d");
    EXPECT_EQ(readAll(src.file("copy.txt")), "c");
    EXPECT_EQ(readAll(desk.file("already.txt")), "here");

    // A move renames a file of the desktop's volume; a file of another volume is copied and stays
    // at its source, and so does a folder.
    const TakeoverCounts moved = takeoverInto(
        {item(src.file("move.txt"), false), item(farFile, false), item(src.file("kept"), true)}, true, desk.path());
    EXPECT_EQ(moved.done, 3);
    EXPECT_EQ(moved.failed, 0);
    EXPECT_EQ(readAll(desk.file("move.txt")), "m");
    EXPECT_FALSE(exists(src.file("move.txt")));
    EXPECT_EQ(readAll(desk.file("far.txt")), "farFile");
    EXPECT_EQ(readAll(farFile), "farFile");
    EXPECT_EQ(readAll(desk.file("kept\\k.txt")), "k");
    EXPECT_EQ(readAll(src.file("kept\\k.txt")), "k");
    expectNothingReported(events);
    test::removeTree(farDir);
}

// Nothing on the desktop is replaced, and no one is asked: a taken name gives the next free one.
TEST(Takeover, ATakenNameOnTheDesktopStaysAndTheItemGetsAFreeName) {
    ScratchDir src("ttaken");
    ScratchDir desk("tdesk4");
    test::writeFileAt(src.file("note.txt"), "new");
    test::writeFileAt(src.file("dir\\in.txt"), "in");
    test::writeFileAt(desk.file("note.txt"), "old");
    test::writeFileAt(desk.file("dir\\keep.txt"), "keep");
    test::EventLog events;
    const TakeoverCounts c = takeoverInto({DragItem{src.file("note.txt"), "", 0, 0, false},
                                           DragItem{src.file("dir"), "", 0, 0, true}},
                                          true, desk.path());
    EXPECT_EQ(c.done, 2);
    EXPECT_EQ(c.failed, 0);
    EXPECT_EQ(readAll(desk.file("note.txt")), "old");
    EXPECT_EQ(readAll(desk.file("note (2).txt")), "new");
    EXPECT_FALSE(exists(src.file("note.txt")));
    EXPECT_EQ(test::namesIn(desk.file("dir")), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(readAll(desk.file("dir (2)\\in.txt")), "in");
    expectNothingReported(events);
}

TEST(Takeover, FailedItemsAreLoggedAndTheRestArrive) {
    ScratchDir src("tfail");
    ScratchDir desk("tdesk2");
    test::writeFileAt(src.file("ok.txt"), "ok");
    const TakeoverCounts c = takeoverInto({DragItem{src.file("gone.txt"), "", 0, 0, false},
                                           DragItem{src.file("ok.txt"), "", 0, 0, false}},
                                          true, desk.path());
    EXPECT_EQ(c.done, 1);
    EXPECT_EQ(c.failed, 1);
    EXPECT_EQ(readAll(desk.file("ok.txt")), "ok");
    const std::string log = test::readText(joinPath(diagTmpDir(), "cv_cmd_diag.log"));
    EXPECT_NE(log.find("[takeover] 搬运失败 " + src.file("gone.txt") + " → " + desk.file("gone.txt") + ": "),
              std::string::npos);
    EXPECT_NE(log.find("[takeover] 接管完成 成功=1 跳过=0 失败=1 目标=" + desk.path() + " 模式=移动"), std::string::npos);
}

// A release over the organiser's desktop: the drop is cancelled (the window's target sees none)
// and the items arrive in the user's Desktop folder, here a scratch folder named in the prefix's
// registry as the user's Desktop.
TEST(Takeover, ReleaseOverTheOrganiserDesktopPutsItemsOnTheDesktop) {
    ScratchDir src("tdrag");
    ScratchDir desk("tdesk3");
    test::writeFileAt(src.file("note.txt"), "note");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    wchar_t old[MAX_PATH * 2] = {};
    DWORD oldType = 0, oldSize = sizeof old;
    const bool hadOld = RegQueryValueExW(key, L"Desktop", nullptr, &oldType, reinterpret_cast<BYTE*>(old), &oldSize) == ERROR_SUCCESS;
    const std::wstring deskW = toWide(desk.path());
    RegSetValueExW(key, L"Desktop", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(deskW.c_str()),
                   static_cast<DWORD>((deskW.size() + 1) * sizeof(wchar_t)));
    auto restore = [&] {
        if (hadOld)
            RegSetValueExW(key, L"Desktop", 0, oldType, reinterpret_cast<BYTE*>(old), oldSize);
        else
            RegDeleteValueW(key, L"Desktop");
        RegCloseKey(key);
    };
    auto where = desktopDirPath();
    ASSERT_TRUE(where.has_value());
    if (!sameFolderPathForTest(*where, desk.path())) {
        restore();
        GTEST_SKIP() << "the known-folder service ignores the user's Desktop setting: " << *where;
    }

    DragRig rig;
    rig.topClass = L"_cls_desk_";
    rig.depth = 2;
    // A move shown in an earlier drag does not make this drag, released before any feedback, a move.
    rig.drag.dropSource()->GiveFeedback(DROPEFFECT_MOVE);
    ASSERT_TRUE(rig.drag.start({src.file("note.txt")}).has_value());
    EXPECT_EQ(rig.target.drops, 0);  // the organiser got no drop
    EXPECT_TRUE(rig.drag.snapshot().takeoverTaken);
    EXPECT_FALSE(rig.drag.snapshot().takeoverMove);
    ASSERT_EQ(rig.background.size(), 1u);
    EXPECT_FALSE(exists(desk.file("note.txt")));  // the copy runs after the drag, as its own task
    rig.background[0]();
    EXPECT_EQ(readAll(desk.file("note.txt")), "note");
    EXPECT_EQ(readAll(src.file("note.txt")), "note");
    rig.releaseDelayed();

    // With the switch off the organiser's window receives an ordinary drop.
    SetEnvironmentVariableW(L"TARVOK_DRAG_TAKEOVER", L"0");
    _putenv("TARVOK_DRAG_TAKEOVER=0");
    ASSERT_TRUE(rig.drag.start({src.file("note.txt")}).has_value());
    _putenv("TARVOK_DRAG_TAKEOVER=");
    EXPECT_EQ(rig.target.drops, 1);
    EXPECT_EQ(rig.background.size(), 1u);
    rig.releaseDelayed();
    restore();
}

}  // namespace
}  // namespace tarvok
