// The file clipboard: the routes write a list another program reads with the system's own
// reader, the cut flag travels both ways, and malformed content reads as no files.
#include <gtest/gtest.h>

#include <objbase.h>

#include <sstream>
#include <thread>

#include "base/diag_windows.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "tests/fixtures/devfolder/devfolder_fixture.h"
#include "tests/fixtures/devfolder/devfolder_registration.h"
#include "tests/transfer/clip_fixture.h"
#include "transfer/clip_blocks_windows.h"
#include "transfer/clip_thread_windows.h"
#include "transfer/clipboard_windows.h"

namespace tarvok {
namespace {

using test::peer;
using test::putRaw;
using test::ScratchDir;

std::string clipLogText() {
    return readFile(joinPath(diagTmpDir(), "cv_clip_diag.log")).value_or("");
}

// The lines of the clipboard log after position `from` that tell of a shell route that gave way to
// the raw route (the log also notes a drop effect the shell's object refused, which is no fall-back).
std::vector<std::string> fallbacksSince(size_t from) {
    std::vector<std::string> out;
    std::istringstream added(clipLogText().substr(from));
    for (std::string line; std::getline(added, line);)
        if (line.find("IDataObject::SetData(Preferred DropEffect) 未成功") == std::string::npos &&
            line.find("补写 Preferred DropEffect") == std::string::npos)
            out.push_back(line);
    return out;
}

std::vector<std::string> filesOf(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.rfind("file ", 0) == 0) out.push_back(l.substr(5));
    return out;
}

std::string hdropOf(const std::vector<std::string>& paths) {
    std::vector<std::wstring> w;
    for (const auto& p : paths) w.push_back(toWide(p));
    return encodeHDrop(w);
}

TEST(FileClipboard, RoundTripsThroughEachRouteWithTheCutFlag) {
    ScratchDir dir("clip");
    const std::string a = dir.file("一 a.txt"), b = dir.file("sub\\b.txt"), c = dir.file("c.txt");
    test::writeFileAt(a, "a");
    test::writeFileAt(b, "b");
    test::writeFileAt(c, "c");
    struct Case {
        const char* what;
        std::vector<std::string> paths;
        bool cut;
    } cases[] = {
        {"shell route, one file, cut", {a}, true},
        {"shell route, two files of one folder, copy", {a, c}, false},
        {"raw route, two folders, cut", {a, b}, true},
        {"raw route, two folders, copy", {b, c}, false},
    };
    const size_t logBefore = clipLogText().size();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(test::clipboard().set(k.paths, k.cut).has_value());
        auto back = GetFileClipboard();
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->paths, k.paths);
        EXPECT_EQ(back->cut, k.cut);
        const auto lines = peer({"read"});
        EXPECT_EQ(filesOf(lines), k.paths);
        EXPECT_NE(std::find(lines.begin(), lines.end(), k.cut ? "effect 2" : "effect 1"), lines.end());
    }
    // No route fell back. (The shell's object may refuse the drop effect through SetData, as
    // Wine's does; that is logged and the effect written onto the clipboard afterwards.)
    std::istringstream added(clipLogText().substr(logBefore));
    for (std::string line; std::getline(added, line);)
        EXPECT_NE(line.find("IDataObject::SetData(Preferred DropEffect) 未成功，仅靠落地后补写"), std::string::npos) << line;
}

TEST(FileClipboard, FailedShellRouteLogsOnceAndFallsBackToTheRawList) {
    ScratchDir dir("clip");
    const std::string here = dir.file("here.txt"), gone = dir.file("gone.txt");
    test::writeFileAt(here, "x");
    const size_t before = clipLogText().size();
    ASSERT_TRUE(test::clipboard().set({here, gone}, false).has_value());
    const std::string added = clipLogText().substr(before);
    EXPECT_NE(added.find("剪贴板走 shell 失败，已回退手工 CF_HDROP: "), std::string::npos) << added;
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1);
    EXPECT_EQ(filesOf(peer({"read"})), (std::vector<std::string>{here, gone}));
}

TEST(FileClipboard, NothingToWriteLeavesTheClipboardAlone) {
    test::putText("keep me");
    const uint32_t seq = ClipboardSeq();
    EXPECT_TRUE(test::clipboard().set({}, true).has_value());
    EXPECT_TRUE(test::clipboard().set({"relative\\x.txt", "C:rel"}, true).has_value());
    EXPECT_EQ(ClipboardSeq(), seq);
    EXPECT_FALSE(ClipboardHasFiles());
}

TEST(FileClipboard, ADeviceItemTakesTheWholeListToTheDeviceRouteAndFailsThere) {
    ScratchDir dir("clip");
    test::writeFileAt(dir.file("local.txt"), "x");
    test::putText("keep me");
    const uint32_t seq = ClipboardSeq();
    auto r = test::clipboard().set({dir.file("local.txt"), "mtp://dev/DCIM/a.jpg"}, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message().rfind("读取设备条目信息失败（mtp://dev/DCIM/a.jpg）：", 0), 0u) << r.error().message();
    EXPECT_EQ(ClipboardSeq(), seq);
}

TEST(FileClipboard, OversizedRawListFailsWithoutWriting) {
    test::putText("keep me");
    const uint32_t seq = ClipboardSeq();
    std::vector<std::string> paths;
    for (int i = 0; i < 2100; ++i) paths.push_back("C:\\d" + std::to_string(i % 7) + "\\" + std::string(240, 'n') + std::to_string(i));
    EXPECT_FALSE(test::clipboard().set(paths, false).has_value());
    EXPECT_EQ(ClipboardSeq(), seq);
}

TEST(FileClipboard, ReadsOnlyTheExactMoveEffectAsCut) {
    const unsigned eff = registerClipFmt(kFmtDropEffect);
    const std::string list = hdropOf({"C:\\x\\a.txt"});
    struct Case {
        std::string effect;
        bool cut;
    } cases[] = {
        {dropEffectBytes(2), true}, {dropEffectBytes(5), false}, {dropEffectBytes(3), false},
        {dropEffectBytes(1), false}, {std::string("\x02\x00\x00", 3), false},
    };
    for (const auto& k : cases) {
        putRaw({{CF_HDROP, list}, {eff, k.effect}});
        auto r = GetFileClipboard();
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->paths, std::vector<std::string>{"C:\\x\\a.txt"});
        EXPECT_EQ(r->cut, k.cut) << k.effect.size() << " bytes, first " << int(k.effect[0]);
    }
}

TEST(FileClipboard, MalformedFileListsGiveNoPaths) {
    std::string offsetZero = hdropOf({"C:\\a"});
    offsetZero[0] = 0;
    std::string offsetAtEnd = hdropOf({"C:\\a"});
    offsetAtEnd[0] = static_cast<char>(offsetAtEnd.size());
    std::string huge(kClipReadLimit + 1, '\0');
    const std::string good = hdropOf({"C:\\a"});
    std::copy(good.begin(), good.end(), huge.begin());
    for (const auto& block : {offsetZero, offsetAtEnd, std::string(19, '\0'), huge}) {
        putRaw({{CF_HDROP, block}});
        auto r = GetFileClipboard();
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(r->paths.empty()) << block.size();
        EXPECT_FALSE(r->cut);
    }
    // A last name without its zero unit is taken with the units it has; an odd byte is ignored.
    std::string cutShort = hdropOf({"C:\\a", "C:\\bc"});
    cutShort.resize(cutShort.size() - 5);
    EXPECT_EQ(parseHDropBytes(cutShort), (std::vector<std::string>{"C:\\a", "C:\\b"}));
}

TEST(FileClipboard, VirtualFilesAloneCountAsFiles) {
    putRaw({{registerClipFmt(kFmtGroupDescriptor), std::string(4 + 592, '\0')}});
    EXPECT_TRUE(ClipboardHasFiles());
    auto r = GetFileClipboard();
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->paths.empty());
    test::putText("only text");
    EXPECT_FALSE(ClipboardHasFiles());
}

TEST(FileClipboard, ReadsWhatTheOtherProgramOffered) {
    ScratchDir dir("clip");
    const std::string a = dir.file("from peer.txt");
    test::writeFileAt(a, "p");
    ASSERT_EQ(peer({"offer", "2", a, "C:\\other\\b.bin"}).at(0), "offered 2");
    auto r = GetFileClipboard();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->paths, (std::vector<std::string>{a, "C:\\other\\b.bin"}));
    EXPECT_TRUE(r->cut);
    const uint32_t seq = ClipboardSeq();
    ASSERT_EQ(peer({"offer", "1", a}).at(0), "offered 1");
    EXPECT_NE(ClipboardSeq(), seq);
    EXPECT_FALSE(GetFileClipboard()->cut);
}

TEST(FileClipboard, PastedCutIsClearedOnlyWhileTheClipboardStillOffersIt) {
    const std::vector<std::string> cut = {"C:\\m\\a.txt", "C:\\n\\b.txt"};
    struct Case {
        const char* what;
        bool writeCut;
        std::vector<std::string> asked;
        bool cleared;
    } cases[] = {
        {"the same cut", true, cut, true},
        {"a copy of those files", false, cut, false},
        {"another cut", true, {"C:\\m\\a.txt"}, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(setSystemFileClipboardRaw(cut, k.writeCut).has_value());
        auto r = ClearPastedCut(k.asked);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, k.cleared);
        EXPECT_EQ(ClipboardHasFiles(), !k.cleared);
    }
}

// The clipboard thread held in a task until released, as while it serves another program's
// paste of large device files: inside its calls out to the device it answers messages sent to its
// windows, as a single-threaded apartment waiting on a call does, but runs no other task.
class BusyClipboardThread {
public:
    BusyClipboardThread() {
        holder_ = std::thread([this] {
            (void)test::clipboard().thread().run(
                [this](const ClipTaskContext&) -> Status {
                    SetEvent(started_);
                    while (MsgWaitForMultipleObjects(1, &release_, FALSE, INFINITE, QS_SENDMESSAGE) != WAIT_OBJECT_0) {
                        MSG msg;
                        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
                    }
                    return {};
                },
                std::chrono::minutes(5));
        });
        EXPECT_EQ(WaitForSingleObject(started_, 60000), WAIT_OBJECT_0);
    }
    ~BusyClipboardThread() {
        SetEvent(release_);
        holder_.join();
        CloseHandle(release_);
        CloseHandle(started_);
    }

private:
    HANDLE release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE started_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder_;
};

// The shell's data object is made in an apartment of its own: a copy never waits for a task of the
// clipboard thread, and a caller that lives in the multithreaded apartment does not matter.
TEST(FileClipboard, TheShellRouteHasAnApartmentOfItsOwn) {
    ScratchDir dir("clipsta");
    const std::string a = dir.file("a.txt"), b = dir.file("b.txt");
    test::writeFileAt(a, "a");
    test::writeFileAt(b, "b");
    const size_t logBefore = clipLogText().size();
    {
        BusyClipboardThread busy;
        ASSERT_TRUE(test::clipboard().set({a}, true).has_value());
        EXPECT_EQ(fallbacksSince(logBefore), std::vector<std::string>{});
        const auto lines = peer({"read"});
        EXPECT_EQ(filesOf(lines), std::vector<std::string>{a});
        EXPECT_NE(std::find(lines.begin(), lines.end(), "effect 2"), lines.end());
    }
    Status fromMta;
    std::thread mta([&] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        fromMta = test::clipboard().set({b}, false);
        CoUninitialize();
    });
    mta.join();
    ASSERT_TRUE(fromMta.has_value()) << fromMta.error().message();
    EXPECT_EQ(fallbacksSince(logBefore), std::vector<std::string>{});
    EXPECT_EQ(filesOf(peer({"read"})), std::vector<std::string>{b});
}

// A namespace extension whose GetUIObjectOf faults while its item is copied: the shell route
// fails with the guard's result, the file list is written by hand, and the program goes on.
TEST(FileClipboard, AFaultingShellExtensionFailsOnlyTheShellRoute) {
    ScratchDir dir("clipext");
    test::writeFileAt(dir.file("a.txt"), "a");
    test::DeviceFixture fixture({"夹具剪贴板", dir.path(), "clipfault"});
    fixture.setDword(test::devfolder::kValFaultUiObject, 1);
    const std::string item = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}\\::" + fixture.clsid() + "\\a.txt";
    const size_t logBefore = clipLogText().size();
    ASSERT_TRUE(test::clipboard().set({item}, false).has_value());
    const auto fallbacks = fallbacksSince(logBefore);
    ASSERT_EQ(fallbacks.size(), 1u);
    EXPECT_NE(fallbacks[0].find(" 剪贴板走 shell 失败，已回退手工 CF_HDROP: GetUIObjectOf(IDataObject) 失败 (hr=0xDEAD0001)"),
              std::string::npos)
        << fallbacks[0];
    EXPECT_EQ(GetFileClipboard()->paths, std::vector<std::string>{item});
}

}  // namespace
}  // namespace tarvok
