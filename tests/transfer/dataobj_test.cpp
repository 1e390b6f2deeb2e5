// Our own data objects as receivers see them: another program reads the full object's
// descriptors and contents off the clipboard, the system's file-list reader takes the drop-only
// object's list, and every operation answers by the rules for odd requests and stale objects.
#include <gtest/gtest.h>

#include <shellapi.h>
#include <shlobj.h>

#include <thread>

#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "tests/transfer/clip_fixture.h"
#include "transfer/clip_thread_windows.h"
#include "transfer/clipboard_windows.h"
#include "transfer/dataobj_windows.h"
#include "transfer/drag_items.h"
#include "transfer/item_streams_windows.h"

namespace tarvok {
namespace {

using test::ScratchDir;

// Data objects made from item lists are read back in two ways: by a separate peer process through
// the clipboard, and by direct COM calls that check each result code and medium. The later tests
// cover what feeds and surrounds those objects: expanding folders into items, clearing old staging
// folders, and the clipboard thread's queue when a task blocks it. Tests that call the objects
// directly declare this guard first, so that OLE is initialized before an object is made and is
// shut down after the COM pointers declared later have been released.
struct Ole {
    Ole() { OleInitialize(nullptr); }
    ~Ole() { OleUninitialize(); }
};

// The defaults describe an ordinary request: the whole object (index -1), in global memory, as
// content. Each test changes just the field whose handling it checks.
FORMATETC fmtOf(unsigned cf, LONG index = -1, DWORD tymed = TYMED_HGLOBAL, DWORD aspect = DVASPECT_CONTENT) {
    return FORMATETC{static_cast<CLIPFORMAT>(cf), nullptr, aspect, index, tymed};
}

TEST(DataObject, AnotherProgramReadsExpandedFolderFromTheClipboard) {
    ScratchDir dir("dobj");
    test::writeFileAt(dir.file("box\\a.txt"), "alpha");
    test::writeFileAt(dir.file("box\\b.txt"), "bravo!");
    ASSERT_TRUE(CreateDirectoryW(toWide(dir.file("box\\empty")).c_str(), nullptr));
    // The dragged folder's own name starts every item name, as in box\a.txt. The folder box gets
    // no item of its own because its entries imply it, while the empty subfolder has to be listed
    // or it would be lost.
    auto items = expandDragItems(nullptr, {dir.file("box")});
    ASSERT_TRUE(items.has_value()) << items.error().message();
    ASSERT_TRUE(test::clipboard().placeDataObject(*items, true).has_value());
    EXPECT_TRUE(ClipboardHasFiles());
    const auto lines = test::peer({"read"});
    const std::vector<std::string> want = {"vfile box\\a.txt 5 alpha", "vfile box\\b.txt 6 bravo!", "vfile box\\empty dir "};
    std::vector<std::string> got;
    for (const auto& l : lines)
        if (l.rfind("vfile ", 0) == 0) got.push_back(l);
    EXPECT_EQ(got, want);
    // The second argument of placeDataObject was true, a cut, which the receiver must see as the
    // move effect, 2.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "effect 2"), lines.end());
}

TEST(DataObject, DropOnlyObjectGivesTheSystemReaderItsPaths) {
    Ole ole;
    ComPtr<IDataObject> o = ComPtr<IDataObject>::attach(newLocalHdropDataObj({{"C:\\x\\一.txt", "一.txt", 1, 0, false}, {"D:\\y", "y", 0, 0, true}}, true));
    FORMATETC f = fmtOf(CF_HDROP);
    STGMEDIUM m{};
    ASSERT_EQ(o->GetData(&f, &m), S_OK);
    ASSERT_EQ(m.tymed, static_cast<DWORD>(TYMED_HGLOBAL));
    // An HDROP is the global memory block itself, so the medium's handle can be given to the
    // system's reader directly. It still belongs to the medium and is freed by ReleaseStgMedium,
    // not by DragFinish.
    HDROP drop = static_cast<HDROP>(m.hGlobal);
    // The index 0xFFFFFFFF asks for the number of paths instead of a path.
    ASSERT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2u);
    wchar_t name[MAX_PATH];
    DragQueryFileW(drop, 0, name, MAX_PATH);
    // The list holds full paths, not the item names, and folders appear in it like files.
    EXPECT_EQ(toUtf8(name), "C:\\x\\一.txt");
    DragQueryFileW(drop, 1, name, MAX_PATH);
    EXPECT_EQ(toUtf8(name), "D:\\y");
    ReleaseStgMedium(&m);
    FORMATETC eff = fmtOf(registerClipFmt(kFmtDropEffect));
    EXPECT_EQ(o->GetData(&eff, &m), DV_E_FORMATETC) << "the drop-only object offers no drop effect";
    // A file list is one block for all items, so only the index -1 fits it.
    FORMATETC idx = fmtOf(CF_HDROP, 0);
    EXPECT_EQ(o->QueryGetData(&idx), DV_E_LINDEX);
    const IID iidAgile = {0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};
    // The interface is a marker that says an object may be called from other apartments without a
    // proxy. The object must claim it only when it was made with the flag set.
    for (bool agile : {true, false}) {
        ComPtr<IDataObject> made = ComPtr<IDataObject>::attach(newLocalHdropDataObj({{"C:\\x\\a.txt", "a.txt", 1, 0, false}}, agile));
        ComPtr<IUnknown> answer;
        EXPECT_EQ(made->QueryInterface(iidAgile, answer.putVoid()), agile ? S_OK : E_NOINTERFACE) << agile;
    }
}

TEST(DataObject, FullObjectAnswersOddRequestsByTheRules) {
    Ole ole;
    ScratchDir dir("dobj");
    test::writeFileAt(dir.file("f.txt"), "xyz");
    const std::string longName(300, 'L');
    // The three items differ on purpose: a file without a time, a folder with one, and a file
    // whose name is longer than a descriptor can hold.
    IDataObject* raw = newFileDataObj(nullptr, {{dir.file("f.txt"), "f.txt", 3, 0, false},
                                       {dir.file("d"), "d", 0, 1700000000, true},
                                       {dir.file("f.txt"), longName, 3, 1700000000, false}},
                                      false);
    const unsigned fgd = registerClipFmt(kFmtGroupDescriptor), fc = registerClipFmt(kFmtFileContents),
                   eff = registerClipFmt(kFmtDropEffect);
    STGMEDIUM m{};
    // QueryGetData and GetData can differ. For contents, the query only checks that the index is
    // in range, so item 1, a folder, passes it and is refused when its data is asked for. Index 3
    // is past the last of three items and fails both.
    struct Case {
        const char* what;
        FORMATETC f;
        HRESULT query, get;
    } cases[] = {
        {"contents of a folder item", fmtOf(fc, 1, TYMED_ISTREAM), S_OK, DV_E_LINDEX},
        {"contents past the end", fmtOf(fc, 3, TYMED_ISTREAM), DV_E_LINDEX, DV_E_LINDEX},
        {"descriptor with an index", fmtOf(fgd, 0), DV_E_LINDEX, DV_E_LINDEX},
        {"thumbnail aspect", fmtOf(fgd, -1, TYMED_HGLOBAL, DVASPECT_THUMBNAIL), DV_E_DVASPECT, DV_E_DVASPECT},
        {"a file list", fmtOf(CF_HDROP), DV_E_FORMATETC, DV_E_FORMATETC},
        {"drop effect, any index", fmtOf(eff, 7), S_OK, S_OK},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(raw->QueryGetData(&k.f), k.query);
        EXPECT_EQ(raw->GetData(&k.f, &m), k.get);
        // A medium is filled, and has to be released, only when GetData succeeded.
        if (k.get == S_OK) ReleaseStgMedium(&m);
    }
    // The descriptor comes in global memory even when a stream is asked for.
    FORMATETC asStream = fmtOf(fgd, -1, TYMED_ISTREAM);
    ASSERT_EQ(raw->GetData(&asStream, &m), S_OK);
    ASSERT_EQ(m.tymed, static_cast<DWORD>(TYMED_HGLOBAL));
    {
        auto* g = static_cast<FILEGROUPDESCRIPTORW*>(GlobalLock(m.hGlobal));
        ASSERT_EQ(g->cItems, 3u);
        EXPECT_EQ(g->fgd[0].dwFlags, 0x4044u) << "no time, no last-write flag";
        // The difference from the first item is 0x20, FD_WRITESTIME, set because this item has a
        // time.
        EXPECT_EQ(g->fgd[1].dwFlags, 0x4064u);
        EXPECT_EQ(g->fgd[1].dwFileAttributes, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
        EXPECT_EQ(g->fgd[0].nFileSizeLow, 3u);
        // The name field has 260 units, so 300 are cut to 259 and the terminating zero.
        EXPECT_EQ(std::wstring(g->fgd[2].cFileName), std::wstring(259, L'L'));
        const uint64_t t = (uint64_t(g->fgd[2].ftLastWriteTime.dwHighDateTime) << 32) | g->fgd[2].ftLastWriteTime.dwLowDateTime;
        // Item times are Unix seconds, while FILETIME counts 100-nanosecond steps from 1601. So
        // 1700000000 becomes 17000000000000000 plus the 1601 to 1970 offset, 133444736000000000 in
        // all.
        EXPECT_EQ(t, 1700000000ull * 10000000ull + 116444736000000000ull);
        GlobalUnlock(m.hGlobal);
    }
    ReleaseStgMedium(&m);
    // The reverse of the descriptor: contents come as a stream even when global memory is asked
    // for, so a receiver has to go by the tymed it gets back.
    FORMATETC contents = fmtOf(fc, 0, TYMED_HGLOBAL);
    ASSERT_EQ(raw->GetData(&contents, &m), S_OK);
    ASSERT_EQ(m.tymed, static_cast<DWORD>(TYMED_ISTREAM));
    char buf[8] = {};
    ULONG got = 0;
    m.pstm->Read(buf, sizeof buf, &got);
    EXPECT_EQ(std::string(buf, got), "xyz");
    ReleaseStgMedium(&m);

    // The enumerator.
    IEnumFORMATETC* en = nullptr;
    EXPECT_EQ(raw->EnumFormatEtc(DATADIR_SET, &en), E_NOTIMPL);
    ASSERT_EQ(raw->EnumFormatEtc(DATADIR_GET, &en), S_OK);
    FORMATETC five[5];
    ULONG n = 99;
    // Five are asked for and three exist, so the call hands over what it has and answers S_FALSE.
    // The starting value 99 shows that the count was really written, here and as 0 at the end of
    // the list.
    EXPECT_EQ(en->Next(5, five, &n), S_FALSE);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(five[0].cfFormat, fgd);
    EXPECT_EQ(five[1].cfFormat, fc);
    EXPECT_EQ(five[1].tymed, static_cast<DWORD>(TYMED_ISTREAM));
    EXPECT_EQ(five[2].cfFormat, eff);
    EXPECT_EQ(en->Next(1, five, &n), S_FALSE);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(en->Reset(), S_OK);
    // A null count is allowed when a single element is requested.
    EXPECT_EQ(en->Next(1, five, nullptr), S_OK);
    EXPECT_EQ(five[0].cfFormat, fgd);
    // Skipping past the end answers S_FALSE and leaves the position at the end, as the next call
    // shows.
    EXPECT_EQ(en->Skip(10), S_FALSE);
    EXPECT_EQ(en->Next(1, five, &n), S_FALSE);
    EXPECT_EQ(en->Release(), 0u);

    // The last release unregisters the object and its items; the stale address answers 0.
    const size_t lists = liveItemLists();
    EXPECT_EQ(raw->Release(), 0u);
    EXPECT_EQ(liveItemLists(), lists - 1);
    EXPECT_EQ(raw->AddRef(), 0u);
    EXPECT_EQ(raw->Release(), 0u);
}

TEST(DragItems, ExpansionLimits) {
    ScratchDir dir("items");
    // 240 UTF-16 units of relative name are accepted, 241 refused ("top\" + name).
    const std::string top = dir.file("top");
    // The prefix "top\" takes 4 units, so 236 more reach exactly 240, and the 237 used below give
    // 241.
    test::writeFileAt(joinPath(top, std::string(236, 'n')), "x");
    auto ok = expandDragItems(nullptr, {top});
    ASSERT_TRUE(ok.has_value()) << ok.error().message();
    EXPECT_EQ(ok->at(0).name.size(), 240u);
    test::writeFileAt(joinPath(top, std::string(237, 'm')), "x");
    auto tooLong = expandDragItems(nullptr, {top});
    ASSERT_FALSE(tooLong.has_value());
    EXPECT_EQ(tooLong.error().message().rfind("文件夹层级过深或名字过长，超出系统上限：top\\mmm", 0), 0u);

    // A dragged folder is level 1; a folder 33 levels deep is refused.
    std::string deep = dir.file("d");
    // The path starts at level 1 and the loop adds 32 more folders, which makes 33, one beyond the
    // limit.
    for (int i = 2; i <= 33; ++i) deep += "\\d";
    test::writeFileAt(deep + "\\f", "x");
    auto tooDeep = expandDragItems(nullptr, {dir.file("d")});
    ASSERT_FALSE(tooDeep.has_value());
    EXPECT_EQ(tooDeep.error().message().rfind("文件夹层级过深（超过 32 层）：d\\d", 0), 0u) << tooDeep.error().message();

    // An empty folder on its own is one folder item; a device item fails with the device's text.
    ASSERT_TRUE(CreateDirectoryW(toWide(dir.file("empty")).c_str(), nullptr));
    auto empty = expandDragItems(nullptr, {dir.file("empty")});
    ASSERT_TRUE(empty.has_value());
    ASSERT_EQ(empty->size(), 1u);
    EXPECT_TRUE(empty->at(0).isDir);
    EXPECT_EQ(empty->at(0).name, "empty");
    // One bad path fails the whole call; the empty folder that was accepted above is not returned
    // as a partial list.
    auto device = expandDragItems(nullptr, {dir.file("empty"), "mtp://dev/x.jpg"});
    ASSERT_FALSE(device.has_value());
    EXPECT_EQ(device.error().message().rfind("读取设备条目信息失败（mtp://dev/x.jpg）：", 0), 0u);
}

TEST(DragItems, StagingCleanUpRemovesOnlyFoldersOlderThanTwoHours) {
    const std::string base = dragOutTempDir();
    const std::string oldDir = joinPath(base, "s-old-" + test::uniqueName("t")), newDir = joinPath(base, "s-new-" + test::uniqueName("t"));
    test::writeFileAt(joinPath(oldDir, "photo.jpg"), "x");
    test::writeFileAt(joinPath(newDir, "photo.jpg"), "y");
    // Sets a folder's last-write time back by the given hours. It must run after the files are
    // written, because creating a file in a folder renews that time. Opening a folder with
    // CreateFileW needs FILE_FLAG_BACKUP_SEMANTICS.
    auto age = [](const std::string& dir, int hours) {
        HANDLE h = CreateFileW(toWide(dir).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER t{{now.dwLowDateTime, now.dwHighDateTime}};
        // Subtracting from the joined 64-bit value carries the borrow between the two halves of
        // FILETIME. Three hours are 3 * 3600 * 10000000 = 108000000000 steps.
        t.QuadPart -= uint64_t(hours) * 3600 * 10000000ull;
        FILETIME then{t.LowPart, t.HighPart};
        ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &then));
        CloseHandle(h);
    };
    // Three hours and one hour lie on either side of the limit. The photo inside the old folder is
    // new, so it is the folder's own time that decides.
    age(oldDir, 3);
    age(newDir, 1);
    cleanDragOutTemp();
    EXPECT_FALSE(test::exists(oldDir));
    EXPECT_TRUE(test::exists(joinPath(newDir, "photo.jpg")));
    test::removeTree(newDir);
}

TEST(ClipThread, LateWriteIsDroppedAndAFullQueueRefuses) {
    ScratchDir dir("late");
    test::writeFileAt(dir.file("old.txt"), "o");
    // Hold the clipboard thread in a task until released.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        (void)test::clipboard().thread().run([&](const ClipTaskContext&) -> Status {
            SetEvent(started);
            WaitForSingleObject(release, INFINITE);
            return {};
        }, std::chrono::minutes(5));
    });
    // Waiting until the holder's task is running means it has left the queue, so the count below
    // begins with the late write.
    ASSERT_EQ(WaitForSingleObject(started, 60000), WAIT_OBJECT_0);
    auto items = buildDragItems(nullptr, {dir.file("old.txt")});
    ASSERT_TRUE(items.has_value());
    // After 100 ms the caller gets an error, but the task stays queued and will still be taken up
    // once the thread is free.
    auto late = test::clipboard().placeDataObject(*items, true, std::chrono::milliseconds(100));
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error().message(), "剪贴板线程无响应");
    // Meanwhile the user copies something else.
    ASSERT_TRUE(setSystemFileClipboardRaw({"C:\\newer\\n.txt"}, false).has_value());
    // The queue holds the late write; each further task waits there too until the queue is full.
    int queued = 1;
    Status refused;
    // Each empty task times out after 1 ms and stays in the queue, so a timeout is counted and
    // reset to success to keep the loop going. The late write took one place, so capacity - 1
    // tasks fit and the last round is refused with the other message.
    for (size_t i = 0; i < kClipQueueCapacity && refused; ++i) {
        refused = test::clipboard().thread().run([](const ClipTaskContext&) -> Status { return {}; }, std::chrono::milliseconds(1));
        if (!refused && refused.error().message() == "剪贴板线程无响应") {
            ++queued;
            refused = {};
        }
    }
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "剪贴板线程忙（任务队列已满）");
    EXPECT_EQ(queued, static_cast<int>(kClipQueueCapacity));
    SetEvent(release);
    holder.join();
    // The holder's wait ends when its task is done, while the queue is still full of the tasks
    // behind it: a post is refused until the thread has taken one of them. Tasks run in order, so
    // once this one is done the late write has had its turn.
    Status after = fail("未投递");
    // The unsigned difference of tick counts stays right when the counter wraps round. The loop
    // ends on success or on an error other than a full queue.
    for (DWORD start = GetTickCount(); GetTickCount() - start < 30000;) {
        after = test::clipboard().thread().run([](const ClipTaskContext&) -> Status { return {}; });
        if (after || after.error().message() != "剪贴板线程忙（任务队列已满）") break;
        SwitchToThread();
    }
    ASSERT_TRUE(after.has_value()) << after.error().message();
    auto now = GetFileClipboard();
    ASSERT_TRUE(now.has_value());
    // The late write carried old.txt with the cut flag, so either check would catch it replacing
    // the newer list.
    EXPECT_EQ(now->paths, std::vector<std::string>{"C:\\newer\\n.txt"});
    EXPECT_FALSE(now->cut);
    CloseHandle(release);
    CloseHandle(started);
}

}  // namespace
}  // namespace tarvok
