// Pasting virtual files another program offers: names from that program are checked before
// anything is written, every write stays inside the destination, nothing is overwritten, and the
// operation reports through the usual events.
#include <gtest/gtest.h>

#include <shlobj.h>
#include <shlwapi.h>

#include <functional>
#include <mutex>
#include <set>

#include "base/paths.h"
#include "base/text.h"
#include "fs/fileop_state.h"
#include "fs/free_names.h"
#include "tests/fixtures/faulty_source/faulty_source.h"
#include "tests/fixtures/machine_registry.h"
#include "tests/fs/op_events.h"
#include "tests/support/fs_fakes.h"
#include "tests/transfer/clip_fixture.h"
#include "transfer/clip_import_windows.h"
#include "transfer/clip_thread_windows.h"
#include "transfer/clipboard_windows.h"

namespace tarvok {
namespace {

using test::ScratchDir;

// Each import test puts a data object on the real clipboard, runs importFiles into a scratch
// folder, and compares three things: the returned count or error, the names and contents on disk,
// and the fileOpDone event. VirtualSource is built from a list of these records and answers from
// memory, while FaultySources brings an object out of a DLL that faults on request. Both are set
// on the clipboard from the clipboard thread, so GetData runs there for VirtualSource while the
// test waits. A test therefore sets onContents before the import, reads asked() before giving up
// its reference, and clears or replaces the clipboard at the end.
struct Offered {
    std::string name;
    std::string content;
    bool isDir = false;
    bool streamRefused = false;  // only global memory is given
};

// A data object of "another program": file descriptors and contents, nothing else.
class VirtualSource final : public IDataObject {
public:
    explicit VirtualSource(std::vector<Offered> files) : files_(std::move(files)) {}
    // Called with the index of each file whose contents are asked for; set before the import.
    std::function<void(LONG)> onContents;
    // Returns a copy made under the lock, because GetData appends to the list on another thread
    // than the test's.
    std::vector<LONG> asked() {
        std::lock_guard lock(mu_);
        return asked_;
    }
    // Only the two interfaces it implements are admitted. A request for a marshalling or agility
    // interface gets E_NOINTERFACE, which leaves COM's standard proxy to carry calls from other
    // apartments to the thread that set the object.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject)) {
            AddRef();
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because refs_ no longer exists once the object has
        // deleted itself.
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* f, STGMEDIUM* m) override {
        *m = STGMEDIUM{};
        if (f->cfFormat == registerClipFmt(kFmtGroupDescriptor)) {
            // The block is one 4-byte count followed by 592 bytes for each FILEDESCRIPTORW, so
            // three files need 4 + 592 * 3 = 1780 bytes. The struct itself declares just one
            // descriptor, hence the arithmetic instead of sizeof.
            const size_t size = 4 + 592 * files_.size();
            // Zeroed memory matters here: the high half of each size and the last unit of each
            // name are not written below, and both have to read as zero.
            HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
            auto* g = static_cast<FILEGROUPDESCRIPTORW*>(GlobalLock(h));
            g->cItems = static_cast<UINT>(files_.size());
            for (size_t i = 0; i < files_.size(); ++i) {
                g->fgd[i].dwFlags = FD_ATTRIBUTES | FD_FILESIZE;
                g->fgd[i].dwFileAttributes = files_[i].isDir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
                g->fgd[i].nFileSizeLow = static_cast<DWORD>(files_[i].content.size());
                const std::wstring w = toWide(files_[i].name);
                // At most 259 units are copied, so the 260th stays zero and a longer name is cut
                // but still terminated.
                wcsncpy(g->fgd[i].cFileName, w.c_str(), MAX_PATH - 1);
            }
            GlobalUnlock(h);
            m->tymed = TYMED_HGLOBAL;
            m->hGlobal = h;
            return S_OK;
        }
        // The index is recorded before it is checked and before a medium is chosen, so asked()
        // also shows requests that end in an error. One file can appear twice if its stream is
        // refused and global memory is then asked for.
        if (f->cfFormat == registerClipFmt(kFmtFileContents)) {
            {
                std::lock_guard lock(mu_);
                asked_.push_back(f->lindex);
            }
            // Called with the lock already released, so the callback may itself call asked()
            // without a deadlock.
            if (onContents) onContents(f->lindex);
            if (f->lindex < 0 || static_cast<size_t>(f->lindex) >= files_.size()) return DV_E_LINDEX;
            const Offered& o = files_[f->lindex];
            // A caller may allow both media in one request; the stream wins unless this file
            // refuses it. With streamRefused set, a request for a stream alone falls through to
            // DV_E_TYMED.
            if ((f->tymed & TYMED_ISTREAM) && !o.streamRefused) {
                m->tymed = TYMED_ISTREAM;
                m->pstm = SHCreateMemStream(reinterpret_cast<const BYTE*>(o.content.data()), static_cast<UINT>(o.content.size()));
                return S_OK;
            }
            if (f->tymed & TYMED_HGLOBAL) {
                // GlobalSize may report more than was allocated here, so the exact length is the
                // one in the descriptor's nFileSizeLow.
                HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, o.content.size());
                std::memcpy(GlobalLock(h), o.content.data(), o.content.size());
                GlobalUnlock(h);
                m->tymed = TYMED_HGLOBAL;
                m->hGlobal = h;
                return S_OK;
            }
            return DV_E_TYMED;
        }
        return DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    // Looks at the format alone. S_OK here does not promise that GetData will accept the index or
    // the medium.
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* f) override {
        return f->cfFormat == registerClipFmt(kFmtGroupDescriptor) || f->cfFormat == registerClipFmt(kFmtFileContents)
                   ? S_OK
                   : DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        // The COM contract wants ptd set to null even when the call is not implemented, so that
        // the caller does not try to free a stray pointer.
        out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    // OleSetClipboard reads this list to learn which formats to announce, so a format missing here
    // would not be seen on the clipboard. File contents are listed once for all files, with both
    // media.
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD dir, IEnumFORMATETC** out) override {
        if (dir != DATADIR_GET) return E_NOTIMPL;
        FORMATETC f[2] = {{static_cast<CLIPFORMAT>(registerClipFmt(kFmtGroupDescriptor)), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
                          {static_cast<CLIPFORMAT>(registerClipFmt(kFmtFileContents)), nullptr, DVASPECT_CONTENT, 0,
                           TYMED_ISTREAM | TYMED_HGLOBAL}};
        return SHCreateStdEnumFmtEtc(2, f, out);
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    // Starts at one for the creator; offer() passes that reference on to the test, which must call
    // Release.
    std::atomic<ULONG> refs_{1};
    std::vector<Offered> files_;
    // Guards asked_ only. files_ is not changed after construction.
    std::mutex mu_;
    std::vector<LONG> asked_;
};

// Puts the source on the clipboard from the clipboard thread, whose message loop serves the
// import's calls; answers the source (one reference kept for the test).
VirtualSource* offer(std::vector<Offered> files) {
    auto* src = new VirtualSource(std::move(files));
    // OLE takes its own reference when this succeeds, so the source outlives the import whatever
    // the test does with its own.
    auto st = test::clipboard().thread().run([src](const ClipTaskContext&) -> Status {
        return OleSetClipboard(src) == S_OK ? Status{} : fail("OleSetClipboard");
    });
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(st.has_value());
    return src;
}

// Setting null empties the clipboard and drops OLE's reference to the source. It runs on the
// clipboard thread because that is the thread that set the object.
void clearClipboard() {
    (void)test::clipboard().thread().run([](const ClipTaskContext&) -> Status {
        OleSetClipboard(nullptr);
        return {};
    });
}

// Lists one level, with files, folders and links alike. A folder that cannot be listed gives an
// empty set, the same as an empty folder.
std::set<std::string> namesIn(const std::string& dir) {
    std::set<std::string> out;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(toWide(dir + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        const std::string n = toUtf8(fd.cFileName);
        if (n != "." && n != "..") out.insert(n);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return out;
}

TEST(ClipImport, HostileNamesAreCleanedOrRefusedAndStayInside) {
    test::EventLog events;
    test::TestFileSystem fs({events.emitter()});
    ScratchDir root("imp");
    const std::string dst = root.file("dst");
    test::writeFileAt(joinPath(dst, "taken.txt"), "old");
    ASSERT_TRUE(CreateDirectoryW(toWide(joinPath(dst, "sub")).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(toWide(root.file("outside")).c_str(), nullptr));
    // Making the link may fail on some machines. The case link\via.txt is then refused like
    // missing\x.txt, for want of its parent folder, so the expected counts stay the same.
    const bool haveLink = test::makeHostLink(joinPath(dst, "link"), root.file("outside"));
    // Five names are written: a taken one gets a number, trailing dots and spaces are dropped, and
    // a forward slash works as a separator. The other twelve are refused: they climb out, are
    // rooted, name a stream or a device (with or without an extension), contain wildcards, lack
    // their parent folder, or pass through a link.
    struct Case {
        std::string name;
        std::string writtenAs;  // path under dst, empty when refused
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"taken.txt", "taken (2).txt"},
        {"trail. . ", "trail"},
        {"sub\\in.txt", "sub\\in.txt"},
        {"sub/slash.txt", "sub\\slash.txt"},
        {"..\\up.txt", ""},
        {"sub\\..\\..\\up2.txt", ""},
        {"C:\\abs.txt", ""},
        {"\\root.txt", ""},
        {"\\\\server\\share\\unc.txt", ""},
        {"file.txt:stream", ""},
        {"CON", ""},
        {"nul.txt", ""},
        {"COM1.log", ""},
        {"missing\\x.txt", ""},
        {"a*b?.txt", ""},
        {"link\\via.txt", ""},
    };
    std::vector<Offered> files;
    // Each file's content holds its offered name, so contents written under the wrong name would
    // show up.
    for (const auto& k : cases) files.push_back({k.name, "content of " + k.name});
    VirtualSource* src = offer(files);
    auto n = test::clipboard().importFiles(*fs.ops, dst);
    ASSERT_TRUE(n.has_value()) << n.error().message();
    int want = 0;
    for (const auto& k : cases) {
        if (k.writtenAs.empty()) continue;
        ++want;
        EXPECT_EQ(test::readText(joinPath(dst, k.writtenAs)), "content of " + k.name) << k.name;
    }
    EXPECT_EQ(*n, want);
    EXPECT_EQ(test::readText(joinPath(dst, "taken.txt")), "old") << "nothing is overwritten";
    // Only the top level is compared here; the two files inside sub were checked by reading them
    // above.
    std::set<std::string> wantNames{"plain.txt", "taken.txt", "taken (2).txt", "trail", "sub"};
    if (haveLink) wantNames.insert("link");
    EXPECT_EQ(namesIn(dst), wantNames);
    EXPECT_EQ(namesIn(root.path()), (std::set<std::string>{"dst", "outside"})) << "nothing written beside the destination";
    EXPECT_TRUE(namesIn(root.file("outside")).empty()) << "nothing written through a link";
    // A refused name fails alone and the operation carries on, so of the 17 cases the event must
    // report 5 done and 12 failed.
    auto done = events.waitFor("fileOpDone", [](const nlohmann::json& d) { return d.value("op", "") == "copy"; });
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ((*done)["done"], want);
    EXPECT_EQ((*done)["failed"], static_cast<int>(std::size(cases)) - want);
    src->Release();
    clearClipboard();
}

TEST(ClipImport, AsksByDescriptorPositionAndFallsBackToGlobalMemory) {
    test::TestFileSystem fs;
    ScratchDir root("imp");
    // The folder holds position 0, so the files are 1 and 2. An import that counted files alone
    // would ask for 0 and 1, and the wrong contents would land.
    VirtualSource* src = offer({{"folder", "", true}, {"one.txt", "1"}, {"two.txt", "22", false, true}});
    auto n = test::clipboard().importFiles(*fs.ops, root.path());
    ASSERT_TRUE(n.has_value()) << n.error().message();
    EXPECT_EQ(*n, 2);
    EXPECT_EQ(test::readText(root.file("one.txt")), "1");
    EXPECT_EQ(test::readText(root.file("two.txt")), "22");
    EXPECT_FALSE(test::exists(root.file("folder")));
    const auto asked = src->asked();
    // Compared as a set because two.txt refuses a stream and may be asked for more than once.
    EXPECT_EQ(std::set<LONG>(asked.begin(), asked.end()), (std::set<LONG>{1, 2}));
    src->Release();
    clearClipboard();
}

// Cancelling takes effect between files: the file being written is finished, the rest are not asked for.
TEST(ClipImport, CancelledAfterTheSecondOfFiveFiles) {
    test::EventLog events;
    test::TestFileSystem fs({events.emitter()});
    ScratchDir root("impcancel");
    VirtualSource* src = offer({{"1.txt", "1"}, {"2.txt", "2"}, {"3.txt", "3"}, {"4.txt", "4"}, {"5.txt", "5"}});
    // The request arrives while the contents of the second file are being fetched, so that file is
    // already under way and must still be finished.
    src->onContents = [&fs](LONG index) {
        if (index == 1) fs.ops->requestCancelAll();
    };
    auto n = test::clipboard().importFiles(*fs.ops, root.path());
    ASSERT_TRUE(n.has_value()) << n.error().message();
    // A cancelled import is still a success and returns what was written.
    EXPECT_EQ(*n, 2);
    EXPECT_EQ(namesIn(root.path()), (std::set<std::string>{"1.txt", "2.txt"}));
    // An exact list this time: each source gives a stream at the first request, so there is one
    // entry per file and none for the last three.
    EXPECT_EQ(src->asked(), (std::vector<LONG>{0, 1}));
    const auto done = events.of("fileOpDone");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["done"], 2);
    EXPECT_EQ(done[0]["total"], 5);
    // Files skipped by cancelling count neither as done nor as failed, which is why 2 done and 0
    // failed stand beside a total of 5.
    EXPECT_EQ(done[0]["failed"], 0);
    EXPECT_EQ(done[0]["canceled"], true);
    src->Release();
    clearClipboard();
}

TEST(ClipImport, RefusalsBeforeAndAfterTheOperation) {
    test::TestFileSystem fs;
    ScratchDir root("imp");
    // A destination of spaces counts as empty and is refused with a message of its own, before
    // this test has offered a source.
    EXPECT_EQ(test::clipboard().importFiles(*fs.ops, "  ").error().message(), "导入目录为空");

    // Folder entries alone are an error, not an import of zero files.
    VirtualSource* dirs = offer({{"a", "", true}, {"b", "", true}});
    auto onlyDirs = test::clipboard().importFiles(*fs.ops, root.path());
    ASSERT_FALSE(onlyDirs.has_value());
    EXPECT_EQ(onlyDirs.error().message(), "剪贴板只有文件夹条目（RDP 导入暂不支持文件夹）");
    dirs->Release();

    VirtualSource* bad = offer({{"..\\x", "1"}, {"CON", "2"}, {"C:\\y", "3"}});
    auto allFail = test::clipboard().importFiles(*fs.ops, root.path());
    ASSERT_FALSE(allFail.has_value());
    // When every file is refused the call itself fails, and its message carries the first refusal.
    // Only the beginning is compared, so the text after the name is free to change.
    EXPECT_EQ(allFail.error().message().rfind("剪贴板文件导入失败: 剪贴板里的文件名不能使用：..\\x", 0), 0u) << allFail.error().message();
    bad->Release();

    // A clipboard without files is not an error: the import succeeds with zero.
    test::putText("just text");
    auto none = test::clipboard().importFiles(*fs.ops, root.path());
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, 0);
    EXPECT_TRUE(namesIn(root.path()).empty());
    clearClipboard();
}

TEST(ClipImport, AllFreeNamesTakenFailsInsteadOfOverwriting) {
    test::TestFileSystem fs;
    ScratchDir root("imp");
    test::writeFileAt(root.file("r.txt"), "keep");
    // The plain name counts as number one and numbering starts at 2, so the loop fills every
    // remaining name and leaves exactly kMaxNameNumber files, the count checked at the end.
    for (int i = 2; i <= kMaxNameNumber; ++i) test::writeFileAt(root.file("r (" + std::to_string(i) + ").txt"), "keep");
    VirtualSource* src = offer({{"r.txt", "new"}});
    auto n = test::clipboard().importFiles(*fs.ops, root.path());
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(test::readText(root.file("r.txt")), "keep");
    EXPECT_EQ(test::readText(root.file("r (" + std::to_string(kMaxNameNumber) + ").txt")), "keep");
    EXPECT_EQ(namesIn(root.path()).size(), static_cast<size_t>(kMaxNameNumber));
    src->Release();
    clearClipboard();
}

// The handler DLL another program ships with its clipboard data: registered as the unmarshaller
// of its data object, it is loaded into this process when the import reads the clipboard, and its
// code then runs on the import's own thread.
class FaultySources {
public:
    // The registry entries must be in place before a source is read, since COM finds the
    // unmarshaller through them. The DLL is also loaded directly to get the export that makes
    // sources. A constructor cannot report failure, so a missing DLL or export leaves make_ null.
    FaultySources() {
        const std::string dll = joinPath(joinPath(exeDir(), "fixtures"), test::faulty_source::kDllName);
        test::writeMachineString(key_ + L"\\InprocServer32", L"", toWide(dll));
        // "Both" lets COM create the class in the apartment of the calling thread, without a
        // proxy. That is what puts the faulting code on the import's thread.
        test::writeMachineString(key_ + L"\\InprocServer32", L"ThreadingModel", L"Both");
        dll_ = LoadLibraryW(toWide(dll).c_str());
        if (dll_)
            make_ = reinterpret_cast<test::faulty_source::MakeFaultySourceFn>(
                reinterpret_cast<void*>(GetProcAddress(dll_, test::faulty_source::kMakeExport)));
    }
    ~FaultySources() {
        // Results are ignored: the second call is for a key the first one left behind, and merely
        // fails when it is already gone.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, key_.c_str());
    }
    // Must be checked before offer(), which calls through make_ without a test of its own.
    bool loaded() const { return make_ != nullptr; }
    // Puts a source on the clipboard from the clipboard thread, as the other program would.
    void offer(const std::wstring& plan) {
        IDataObject* obj = nullptr;
        ASSERT_EQ(make_(plan.c_str(), &obj), S_OK);
        auto st = test::clipboard().thread().run([obj](const ClipTaskContext&) -> Status {
            return OleSetClipboard(obj) == S_OK ? Status{} : fail("OleSetClipboard");
        });
        ASSERT_TRUE(st.has_value());
        // The clipboard's reference is enough here, as the test asks this source nothing
        // afterwards.
        obj->Release();
    }

private:
    std::wstring key_ = std::wstring(L"Software\\Classes\\CLSID\\") + test::faulty_source::kUnmarshalClsid;
    HMODULE dll_ = nullptr;
    test::faulty_source::MakeFaultySourceFn make_ = nullptr;
};

TEST(ClipImport, AFaultingSourceFailsTheImportAndTheProgramGoesOn) {
    FaultySources sources;
    ASSERT_TRUE(sources.loaded());
    // In a plan, a first line "descriptor" makes the descriptor request fault. The other lines are
    // tab-separated, starting with the file name and ending with the step that faults, or nothing.
    struct Case {
        const char* what;
        std::wstring plan;
        bool called;                 // the call itself succeeds
        int64_t written;
        std::string error;           // of the call, or the operation's first failure
        std::set<std::string> names;  // what the destination holds afterwards
    } cases[] = {
        {"the descriptor faults", L"descriptor\none.txt\t1\t\n", false, 0,
         "GetData(FileGroupDescriptorW) 失败 (hr=0xDEAD0001)", {}},
        {"the second file's contents fault", L"one.txt\t1\t\ntwo.txt\t2\tcontents\nthree.txt\t3\t\n", true, 1,
         "GetData(FileContents#1) 失败 (hr=0xDEAD0001)", {"one.txt"}},
        {"the first file's stream faults", L"one.txt\t1\tread\ntwo.txt\t2\t\n", false, 0,
         "剪贴板文件导入失败: IStream::Read 失败 (hr=0xDEAD0001)", {}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ScratchDir root("impfault");
        test::EventLog events;
        test::TestFileSystem fs({events.emitter()});
        sources.offer(k.plan);
        auto n = test::clipboard().importFiles(*fs.ops, root.path());
        // Checked before the assertions below, so the state on disk is reported even when the
        // call's result is wrong.
        EXPECT_EQ(namesIn(root.path()), k.names);
        if (k.called) {
            ASSERT_TRUE(n.has_value()) << n.error().message();
            EXPECT_EQ(*n, k.written);
        } else {
            ASSERT_FALSE(n.has_value());
            EXPECT_EQ(n.error().message(), k.error);
        }
        const auto done = events.of("fileOpDone");
        // A fault in the descriptor comes before an operation has begun, so there is no event at
        // all.
        if (k.plan.starts_with(L"descriptor")) {
            EXPECT_TRUE(done.empty());
        } else {
            ASSERT_EQ(done.size(), 1u);
            EXPECT_EQ(done[0]["done"], k.written);
            // After a fault the remaining files count as failed, unlike after a cancel. With the
            // fault in the second of three files, 1 is done and 3 - 1 = 2 failed.
            EXPECT_EQ(done[0]["failed"], done[0]["total"].get<int64_t>() - k.written);
            // The event carries the bare failure. When the call fails too, its error has a prefix
            // ending in ": ", which is cut off before comparing.
            EXPECT_EQ(done[0]["message"].get<std::string>(), k.called ? k.error : k.error.substr(k.error.find(": ") + 2));
        }
        // The clipboard is usable afterwards.
        test::writeFileAt(root.file("after.txt"), "a");
        // This also takes the faulting source off the clipboard before the next case offers its
        // own.
        ASSERT_TRUE(test::clipboard().set({root.file("after.txt")}, false).has_value());
        EXPECT_EQ(GetFileClipboard()->paths, std::vector<std::string>{root.file("after.txt")});
    }
}

}  // namespace
}  // namespace tarvok
