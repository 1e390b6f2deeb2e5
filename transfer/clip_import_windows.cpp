/*
 * Copies files that another program offers on the clipboard as a descriptor list plus contents
 * into a local folder. ImportClipboardFiles resolves the folder, starts the clipboard thread and
 * runs importInApartment, which parses the list and then, file by file, picks a target name and
 * writes the contents there. One Source serves the whole run: once a call through it has faulted,
 * the remaining files count as failed without it being asked again. A file that fails does not
 * stop the loop, and failed files turn the run into an error only when none was written.
 */
#include "transfer/clip_import_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <ole2.h>

#include <cstring>
#include <functional>

#include <fmt/format.h>

#include "base/guarded_call.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/file_identity_windows.h"
#include "fs/fileop_state.h"
#include "fs/free_names.h"
#include "fs/names.h"
#include "fs/paths.h"
#include "transfer/clip_blocks_windows.h"
#include "transfer/clip_thread_windows.h"
#include "transfer/clipboard_windows.h"
#include "transfer/dataobj_windows.h"
#include "transfer/mtp_shell_windows.h"
#include "transfer/ole_apartment_windows.h"

namespace tarvok {

namespace {

// Keeps empty parts, so "a//b" gives "a", "" and "b" and importTargetFor can refuse the doubled
// separator. The result has at least one part, which importTargetFor relies on when it calls
// back().
std::vector<std::string> splitName(const std::string& name) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : name) {
        if (c == '\\' || c == '/') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    parts.push_back(cur);
    return parts;
}

// Turns "a.txt. ." into "a.txt", as Windows itself drops such endings. A name of nothing but dots
// and blanks ends up empty and is left to validateName.
std::string cutTrailingDotsAndBlanks(std::string s) {
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
    return s;
}

Error refused(const std::string& name, const std::string& why) {
    return Error(fmt::format("剪贴板里的文件名不能使用：{}（{}）", name, why));
}

// A plain folder inside the destination: exists, is a folder and is no link or junction.
bool isPlainFolder(const std::string& path) {
    const DWORD a = GetFileAttributesW(longPathW(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// CREATE_NEW fails when the target exists, which also covers a file that appeared after the free
// name was chosen. That failure returns before the delete below, so the existing file stays. Once
// the file is created, an error in `fill` or in closing removes the partial file.
Status writeBytesNew(const std::string& target, const std::function<Status(HANDLE)>& fill) {
    UniqueFile f(CreateFileW(longPathW(target).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return fail(lastError(target));
    Status st = fill(f.get());
    if (st && !f.close()) st = fail(lastError(target));
    // The handle was opened without sharing, so it has to be closed before DeleteFileW can
    // succeed.
    f.reset();
    if (!st) DeleteFileW(longPathW(target).c_str());
    return st;
}

Status writeAll(HANDLE f, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        // WriteFile takes a 32-bit count, so larger data goes out in pieces of at most 1 GiB; 2.5
        // GiB would take 1, 1 and 0.5.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
        DWORD wrote = 0;
        // A successful call that wrote nothing counts as an error, since the loop would otherwise
        // never end.
        if (!WriteFile(f, p, chunk, &wrote, nullptr) || wrote == 0) return fail(lastError("写入文件失败"));
        p += wrote;
        n -= wrote;
    }
    return {};
}

// Slots of the data object and stream methods called here (after QueryInterface, AddRef, Release).
enum : size_t { kDoGetData = 3, kDoQueryGetData = 5, kStreamRead = 3 };

// The data object is another program's (or a handler of another program loaded into this
// process): every call into it, and the release of what it handed out, goes through the guarded
// call, so that a fault there fails the import instead of ending the program. After a fault the
// source's state is unknown and it is not asked again; `broken` records that.
struct Source {
    IDataObject* obj = nullptr;
    bool broken = false;

    uint32_t guarded(uint32_t hr) {
        if (hr == kGuardedFault) broken = true;
        return hr;
    }
    uint32_t getData(FORMATETC* fe, STGMEDIUM* m) {
        *m = STGMEDIUM{};
        const uint32_t hr = guarded(guardedCall(comSlot(obj, kDoGetData), obj, fe, m));
        // After a fault the medium is in an unknown state: it is neither used nor released.
        if (hr == kGuardedFault) *m = STGMEDIUM{};
        return hr;
    }
};

// A medium that getData reset after a fault has the type TYMED_NULL and is skipped here.
void releaseMedium(STGMEDIUM* m) {
    if (m->tymed != TYMED_NULL) guardedCall(&ReleaseStgMedium, m);
}

// Asks for the contents as a stream first and, if that is refused without a fault, as a global
// block. `index` selects the file within the data object. How the bytes are copied depends on the
// type found in the returned medium, not on the type requested.
Status writeFileContents(Source& src, int index, const std::string& target) {
    FORMATETC fe{static_cast<CLIPFORMAT>(registerClipFmt(kFmtFileContents)), nullptr, DVASPECT_CONTENT, index, TYMED_ISTREAM};
    STGMEDIUM m{};
    uint32_t hr = src.getData(&fe, &m);
    if (hr != S_OK) {
        if (!src.broken) {
            fe.tymed = TYMED_HGLOBAL;
            hr = src.getData(&fe, &m);
        }
        if (hr != S_OK) return fail(fmt::format("GetData(FileContents#{}) 失败 (hr=0x{:08X})", index, hr));
    }
    Status st;
    if (m.tymed == TYMED_ISTREAM) {
        IStream* s = m.pstm;
        st = writeBytesNew(target, [s, &src](HANDLE f) -> Status {
            std::vector<char> buf(65536);
            for (;;) {
                ULONG got = 0;
                const uint32_t rhr =
                    src.guarded(guardedCall(comSlot(s, kStreamRead), s, buf.data(), static_cast<ULONG>(buf.size()), &got));
                if (static_cast<HRESULT>(rhr) < 0) return fail(fmt::format("IStream::Read 失败 (hr=0x{:08X})", rhr));
                // The count comes from the source; one larger than the buffer would make writeAll
                // read past its end.
                if (got > buf.size()) return fail(fmt::format("IStream::Read 给出的字节数不对（{}）", got));
                if (got > 0)
                    if (auto w = writeAll(f, buf.data(), got); !w) return w;
                // A read that does not fill the buffer ends the copy: 150000 bytes arrive as
                // 65536, 65536 and 18928.
                if (got < buf.size()) return {};
            }
        });
    } else if (m.tymed == TYMED_HGLOBAL) {
        HGLOBAL h = m.hGlobal;
        if (!h) {
            st = fail("FileContents HGLOBAL 为空");
        } else if (const void* p = GlobalLock(h); !p) {
            st = fail("GlobalLock(FileContents) 失败");
        } else {
            const size_t n = GlobalSize(h);
            // Size checks come before writeBytesNew, so a refused block leaves no file behind.
            if (n == 0) st = fail("FileContents HGLOBAL 大小为 0");
            else if (n > kContentsGlobalLimit) st = fail(fmt::format("FileContents 内容过大（{} 字节，超过 64 MiB），未写入", n));
            else st = writeBytesNew(target, [p, n](HANDLE f) { return writeAll(f, p, n); });
            // Unlocked only after the write, because the lambda reads through `p`.
            GlobalUnlock(h);
        }
    } else {
        st = fail(fmt::format("不支持的 STGMEDIUM 类型 {}", m.tymed));
    }
    releaseMedium(&m);
    return st;
}

struct ImportRun {
    int64_t written = 0;
    Status result;
};

// Must run on a thread where OLE is initialised. A clipboard without a descriptor list, or with no
// usable entry in it, gives 0 written and no error. A list of folders alone is an error.
ImportRun importInApartment(FileOpRegistry& ops, const std::string& dir) {
    ImportRun run;
    ShellPtr<IDataObject> obj;
    const HRESULT got = OleGetClipboard(reinterpret_cast<IDataObject**>(obj.put()));
    if (got != S_OK || !obj) {
        obj.detach();
        run.result = fail(fmt::format("OleGetClipboard 失败 (hr=0x{:08X})", static_cast<uint32_t>(got)));
        return run;
    }
    const unsigned fgd = registerClipFmt(kFmtGroupDescriptor);
    if (fgd == 0) return run;
    FORMATETC fe{static_cast<CLIPFORMAT>(fgd), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    Source src{obj.get()};
    // Any answer but S_OK, a fault included, means there is nothing to import and is not reported
    // as an error.
    if (guardedCall(comSlot(obj.get(), kDoQueryGetData), obj.get(), &fe) != S_OK) return run;
    STGMEDIUM m{};
    const uint32_t hr = src.getData(&fe, &m);
    if (hr != S_OK) {
        run.result = fail(fmt::format("GetData(FileGroupDescriptorW) 失败 (hr=0x{:08X})", hr));
        return run;
    }
    // Copies the bytes out so that the medium can be released before parsing. A block that cannot
    // be read or exceeds the limit gives no entries, and the run ends with 0 files.
    const std::string block = bytesOfGlobal(m.hGlobal, kDescriptorBlockLimit).value_or(std::string());
    releaseMedium(&m);
    std::vector<FileDescEntry> files;
    // Tells a list without entries, which ends quietly, from one that holds only folders, which is
    // reported.
    bool any = false;
    for (auto& e : parseGroupDescriptor(block)) {
        any = true;
        if (!e.isDir) files.push_back(std::move(e));
    }
    if (!any) return run;
    if (files.empty()) {
        run.result = fail("剪贴板只有文件夹条目（RDP 导入暂不支持文件夹）");
        return run;
    }
    const int64_t total = static_cast<int64_t>(files.size());
    FileOpHandle op = ops.begin("copy", total);
    int64_t failed = 0;
    std::string firstError;
    for (size_t j = 0; j < files.size(); ++j) {
        // Cancellation is noticed between files, so a copy in progress is finished first. The
        // files written so far stay and are counted, and the run returns no error even if some
        // failed.
        if (op.token.canceled()) {
            ops.emitDone(op.id, {"copy", run.written, total, failed, firstError, true, 0});
            return run;
        }
        ops.emitProgress(op.id, static_cast<int64_t>(j) + 1, total, files[j].name, "copy");
        Status st;
        // Chosen just before each write: when two descriptors share a name, the first file already
        // exists by the time the second looks for a free one.
        auto target = importTargetFor(dir, files[j].name);
        if (src.broken) st = fail("剪贴板数据源出错，未再读取");
        else if (!target) st = fail(target.error());
        else st = writeFileContents(src, files[j].index, *target);
        if (st) {
            ++run.written;
        } else {
            ++failed;
            if (firstError.empty()) firstError = st.error().message();
        }
    }
    ops.emitDone(op.id, {"copy", run.written, total, failed, firstError, false, 0});
    // With 3 of 5 files written the caller gets 3 and no error; the two failures are reported only
    // through emitDone.
    if (run.written == 0 && failed > 0) run.result = fail("剪贴板文件导入失败: " + firstError);
    return run;
}

}  // namespace

// Reads a 4-byte count followed by records of fixed size. A count of 0 or above 65536 gives an
// empty list, and a block shorter than its count promises gives the records that fit completely.
std::vector<FileDescEntry> parseGroupDescriptor(std::string_view b) {
    std::vector<FileDescEntry> out;
    if (b.size() < 4) return out;
    uint32_t count = 0;
    std::memcpy(&count, b.data(), 4);
    if (count == 0 || count > 65536) return out;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = 4 + size_t(i) * kDescriptorBytes;
        if (at + kDescriptorBytes > b.size()) break;
        const char* d = b.data() + at;
        uint32_t attrs = 0, hi = 0, lo = 0;
        // Fields are copied with memcpy because the block is a plain byte view with no promised
        // alignment.
        std::memcpy(&attrs, d + 36, 4);
        std::memcpy(&hi, d + 64, 4);
        std::memcpy(&lo, d + 68, 4);
        std::wstring name;
        // The bound of 260 units ends a name that has no zero unit, so reading stays within the
        // name field.
        for (size_t u = 0; u < 260; ++u) {
            wchar_t c = 0;
            std::memcpy(&c, d + 72 + u * 2, 2);
            if (c == 0) break;
            name.push_back(c);
        }
        // A nameless record is dropped but still uses up its number, so the index of later entries
        // keeps matching the source's list.
        if (name.empty()) continue;
        // The high half is widened before the shift, as shifting a 32-bit value by 32 is
        // undefined; hi 1 and lo 5 give 4294967301.
        out.push_back({toUtf8(name), static_cast<int64_t>((uint64_t(hi) << 32) | lo), (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0,
                       static_cast<int>(i)});
    }
    return out;
}

// Walks the name from left to right, checking each folder part on disk before going deeper, and
// creates nothing. For "sub\a.txt." the folder "sub" must already exist in `dir`; the leaf becomes
// "a.txt", or another free name if that is taken.
Result<std::string> importTargetFor(const std::string& dir, const std::string& descriptorName) {
    const std::string& n = descriptorName;
    if (n.empty()) return fail(refused(n, "名字为空"));
    if (n[0] == '\\' || n[0] == '/') return fail(refused(n, "不能以分隔符开头"));
    if (n.size() >= 2 && n[1] == ':') return fail(refused(n, "不能带盘符"));
    std::vector<std::string> parts = splitName(n);
    std::string folder = dir;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string& p = parts[i];
        if (p == "..") return fail(refused(n, "不能含有“..”"));
        if (p.empty() || p == ".") return fail(refused(n, "文件夹部分不完整"));
        auto ok = validateName(p);
        // A folder part that validateName would change is refused, since using the changed name
        // would lead to a different folder than the one named.
        if (!ok || *ok != p) return fail(refused(n, ok ? "文件夹名两端有空格" : ok.error().message()));
        folder = joinPath(folder, p);
        if (!isPlainFolder(folder)) return fail(refused(n, "目标子文件夹不存在或是链接"));
    }
    const std::string& last = parts.back();
    // Tested before the trailing dots are cut, which would reduce ".." to an empty name and lose
    // this message.
    if (last == "..") return fail(refused(n, "不能含有“..”"));
    auto leaf = validateName(cutTrailingDotsAndBlanks(last));
    if (!leaf) return fail(refused(n, leaf.error().message()));
    auto free = uniqueNameInDir(folder, *leaf);
    if (!free) return fail(free.error());
    const std::string target = joinPath(folder, *free);
    // Checks the finished path as a whole, in addition to the checks on its parts.
    if (!pathWithinLoose(target, dir)) return fail(refused(n, "目标不在粘贴的文件夹内"));
    return target;
}

Result<int64_t> ImportClipboardFiles(ClipboardThread& clipThread, FileOpRegistry& ops, const std::string& rawDir) {
    if (trim(rawDir).empty()) return fail("导入目录为空");
    auto dir = resolveChangePath(rawDir);
    if (!dir) return fail(dir.error());
    ImportRun run;
    (void)clipThread.start();  // the owner of the OLE clipboard window
    // The lambda fills `run` by reference and itself returns success, so `sta` carries apartment
    // failures and run.result the import's own; both need checking.
    Status sta = runInOleApartment([&]() -> Status {
        run = importInApartment(ops, *dir);
        return {};
    });
    if (!sta) return fail(sta.error());
    if (!run.result) return fail(run.result.error());
    return run.written;
}

}  // namespace tarvok
