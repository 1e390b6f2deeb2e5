/*
 * Puts a list of files on the Windows clipboard as a copy or a cut, reads such a list back, and
 * clears a cut after its paste. A write resolves its paths and then picks a route: a list with a
 * device path becomes a hand-built data object placed from the clipboard thread, a list from one
 * folder goes through the shell's data object, and other lists, or one the shell route failed on
 * twice, are written as raw memory blocks. Code that runs with the clipboard open must not open it
 * again, and each open is paired with one close on the same thread. Memory handed over
 * successfully belongs to the system and must not be freed here.
 */
#include "transfer/clipboard_windows.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/diag_windows.h"
#include "base/files.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/paths.h"
#include "transfer/clip_blocks_windows.h"
#include "transfer/clip_import_windows.h"
#include "transfer/clip_thread_windows.h"
#include "transfer/dataobj_windows.h"
#include "transfer/drag_items.h"
#include "transfer/item_streams_windows.h"
#include "transfer/mtp_shell_windows.h"
#include "transfer/ole_apartment_windows.h"
#include "transfer/shell_pidls_windows.h"

namespace tarvok {

namespace {

void pause(int ms) { Sleep(static_cast<DWORD>(ms)); }

// `present` separates a missing or too short effect block from a stored 0, so `value` means
// something only when `present` is true.
struct EffectRead {
    bool present = false;
    uint32_t value = 0;
};

// With the clipboard open.
EffectRead readEffectOpen() {
    EffectRead r;
    const unsigned fmt = registerClipFmt(kFmtDropEffect);
    if (!fmt) return r;
    // The handle still belongs to the clipboard: it is locked and unlocked here but must not be
    // freed.
    HANDLE h = GetClipboardData(fmt);
    if (!h) return r;
    const void* p = GlobalLock(h);
    if (!p) return r;
    // GlobalSize may report more than was asked for at allocation, so the test is for at least
    // four bytes, not exactly four.
    if (GlobalSize(h) >= 4) {
        const auto* b = static_cast<const unsigned char*>(p);
        // The bytes are little-endian: 02 00 00 00 gives 2. The top byte is widened to unsigned
        // first, because shifting it by 24 as an int could run into the sign bit.
        r.value = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        r.present = true;
    }
    GlobalUnlock(h);
    return r;
}

// With the clipboard open: the bytes of a format, within the read limit.
std::string readFormatOpen(unsigned fmt) {
    HANDLE h = GetClipboardData(fmt);
    // A failed read and an empty block both come back as an empty string, so callers treat either
    // as "no such data".
    return bytesOfGlobal(static_cast<HGLOBAL>(h)).value_or(std::string());
}

// When this returns true the clipboard is open and the caller must close it. The pause also
// follows the last failed try, so 10 tries at 30 ms wait about 300 ms in total.
bool openClipboardTries(int tries, int pauseMs) {
    for (int i = 0; i < tries; ++i) {
        if (OpenClipboard(nullptr)) return true;
        pause(pauseMs);
    }
    return false;
}

std::string lowerAscii(std::string s) {
    // The cast to unsigned char is required: tolower is undefined for negative values, which the
    // bytes of non-ASCII text would be with a signed char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Works on the text alone, without touching the disk: "C:\a\b.txt" gives "C:\a", and a name
// without any separator gives an empty string.
std::string lexicalParent(const std::string& path) {
    const size_t at = path.find_last_of("\\/");
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

// `paths` must not be empty, since front() is read unchecked; setResolved returns early for an
// empty list. Parents are compared without regard to ASCII case, so "C:\Docs\a" and "c:\docs\b"
// count as one folder.
bool allInOneFolder(const std::vector<std::string>& paths) {
    const std::string first = lowerAscii(lexicalParent(paths.front()));
    for (const auto& p : paths)
        if (lowerAscii(lexicalParent(p)) != first) return false;
    return true;
}

// The last entry of a size-prefixed item list (the list itself when it has none).
LPCITEMIDLIST lastChild(LPCITEMIDLIST list) {
    const auto* base = reinterpret_cast<const unsigned char*>(list);
    size_t off = 0;
    size_t last = 0;
    // Each entry starts with a two-byte size that counts itself, and a size of 0 ends the list.
    // Entries of 20 and 30 bytes move `off` through 0, 20 and 50, where the 0 is found, leaving
    // `last` at 20. The bound stops the walk if no end mark turns up.
    while (off <= 4096) {
        uint16_t cb = 0;
        // Copied rather than read through a pointer, because an entry may begin at an odd address.
        std::memcpy(&cb, base + off, 2);
        if (cb == 0) break;
        last = off;
        off += cb;
    }
    return reinterpret_cast<LPCITEMIDLIST>(base + last);
}

// Slots of the foreign interfaces the shell route calls (after QueryInterface, AddRef, Release).
enum : size_t { kSfGetUIObjectOf = 10, kDoSetData = 7 };

// The shell's own data object for the items, on the clipboard and rendered there. Every call into
// the shell's objects goes through the guarded call: the folder and the object may be a namespace
// extension's, and a fault there fails this route (and the raw route takes over) instead of the
// program.
Status shellRouteInApartment(Devices* devices, const std::vector<std::string>& paths, bool cut) {
    std::vector<ShellPidl> pidls;
    for (const auto& p : paths) {
        // One path without an item list fails the whole route, so the clipboard never receives
        // part of the selection from here.
        auto pidl = shellPidlOfPath(devices, p);
        if (!pidl) return fail(pidl.error());
        pidls.push_back(std::move(*pidl));
    }
    ShellPtr<IShellFolder> folder;
    // Only the first item's parent is bound, which is enough because setResolved takes this route
    // just for paths in one folder. The final 0 declines the child pointer; lastChild finds it for
    // each item below.
    uint32_t hr = guardedCall(&SHBindToParent, pidls.front().get(), &IID_IShellFolder, folder.put(), uintptr_t(0));
    if (hr != 0 || !folder) {
        // Detached so that the wrapper does not call Release through a pointer that a failed or
        // faulted call may have left in an unknown state.
        folder.detach();
        return fail(fmt::format("SHBindToParent 失败 (hr=0x{:08X})", hr));
    }
    std::vector<LPCITEMIDLIST> children;
    // These pointers lead into the blocks owned by `pidls`, so `pidls` has to stay alive and
    // unchanged until GetUIObjectOf has returned.
    for (const auto& p : pidls) children.push_back(lastChild(p.get()));
    ShellPtr<IDataObject> obj;
    hr = guardedCall(comSlot(folder.get(), kSfGetUIObjectOf), folder.get(), uintptr_t(0), static_cast<UINT>(children.size()),
                     children.data(), &IID_IDataObject, uintptr_t(0), obj.put());
    if (hr != 0 || !obj) {
        obj.detach();
        return fail(fmt::format("GetUIObjectOf(IDataObject) 失败 (hr=0x{:08X})", hr));
    }
    const uint32_t effect = cut ? kDropEffectMove : kDropEffectCopy;
    {
        // A failure in this block is logged and does not end the route, because the effect is
        // written a second time after the flush.
        auto block = globalFromBytes(dropEffectBytes(effect), "GlobalAlloc(4)", "GlobalLock: 锁定失败");
        std::string inner;
        if (!block) {
            inner = block.error().message();
        } else {
            FORMATETC fe{static_cast<CLIPFORMAT>(registerClipFmt(kFmtDropEffect)), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
            STGMEDIUM m{};
            m.tymed = TYMED_HGLOBAL;
            m.hGlobal = *block;
            // TRUE passes ownership of the block to the object when the call succeeds, which is
            // why there is no free on success.
            const uint32_t shr = guardedCall(comSlot(obj.get(), kDoSetData), obj.get(), &fe, &m, uintptr_t(TRUE));
            if (shr != 0) {
                // A failed SetData leaves the block with us; after a fault nobody knows, and a
                // block freed twice would be worse than one left over.
                if (shr != kGuardedFault) GlobalFree(*block);
                inner = fmt::format("IDataObject::SetData(Preferred DropEffect) hr=0x{:08X}", shr);
            }
        }
        if (!inner.empty()) clipLog("IDataObject::SetData(Preferred DropEffect) 未成功，仅靠落地后补写: " + inner);
    }
    hr = static_cast<uint32_t>(OleSetClipboard(obj.get()));
    if (hr != 0) return fail(fmt::format("OleSetClipboard 失败 (hr=0x{:08X})", hr));
    // Flushing renders the data into the clipboard itself, so that it stays available once this
    // object and its apartment are gone. It has to follow OleSetClipboard and come before the
    // effect is written directly.
    hr = static_cast<uint32_t>(OleFlushClipboard());
    if (hr != 0) return fail(fmt::format("OleFlushClipboard 失败 (hr=0x{:08X})：剪贴板未落地", hr));
    // Covers the case where SetData above was refused. The file list is already in place by now,
    // so a failure here is logged and the route still reports success.
    if (auto wb = writePreferredDropEffect(effect); !wb)
        clipLog(fmt::format("补写 Preferred DropEffect(0x{:X}) 失败（shell 对象仍在剪贴板上）: {}", effect, wb.error().message()));
    return {};
}

Status rawWriteOnce(const std::string& hdrop, uint32_t effect) {
    // Both blocks are built before the clipboard is opened, so a failed allocation leaves the
    // previous content untouched and other programs are not kept waiting.
    auto list = globalFromBytes(hdrop, "GlobalAlloc", "GlobalLock 失败");
    if (!list) return fail(list.error());
    GlobalBlock listBlock(*list);
    auto eff = globalFromBytes(dropEffectBytes(effect), "GlobalAlloc(effect)", "GlobalLock(effect): 锁定失败");
    if (!eff) return fail(eff.error());
    GlobalBlock effBlock(*eff);
    if (!openClipboardTries(10, 30)) return fail("OpenClipboard 重试 10 次仍被占用");
    // From here the outcome is gathered in `st` instead of returned at once, so that every path
    // reaches CloseClipboard.
    Status st;
    // Removes the previous owner's formats; without this they would stay on offer beside the new
    // file list.
    EmptyClipboard();
    if (!SetClipboardData(CF_HDROP, listBlock.get())) {
        st = fail(lastError("SetClipboardData(CF_HDROP)"));
    } else {
        // After a successful SetClipboardData the system owns the block, so the wrapper must let
        // go of it. After a failed one the wrapper keeps it and frees it.
        listBlock.release();
        if (!SetClipboardData(registerClipFmt(kFmtDropEffect), effBlock.get()))
            st = fail(lastError("SetClipboardData(Preferred DropEffect)"));
        else
            effBlock.release();
    }
    CloseClipboard();
    return st;
}

// Reads the clipboard back up to five times. The list only has to be non-empty, its names are not
// compared, while the effect must be present and equal to the one written.
Status verifyRawClipboard(uint32_t effect) {
    Status last;
    for (int pass = 0; pass < 5; ++pass) {
        if (!openClipboardTries(10, 5)) {
            last = fail("自证时 OpenClipboard 失败");
            pause(10);
            continue;
        }
        const size_t listBytes = readFormatOpen(CF_HDROP).size();
        const EffectRead e = readEffectOpen();
        CloseClipboard();
        if (listBytes > 0 && e.present && e.value == effect) return {};
        last = fail(fmt::format("写后自证不符：CF_HDROP={} 字节，效果位 got=0x{:X} 有值={} want=0x{:X}", listBytes,
                                e.present ? e.value : 0, e.present ? "true" : "false", effect));
        pause(10);
    }
    return last;
}

}  // namespace

unsigned registerClipFmt(const wchar_t* name) { return RegisterClipboardFormatW(name); }

// Only the opening is retried: once `work` has run, its status is returned as it is, even a
// failure. `work` must not open or close the clipboard itself.
Status withClipboard(int tries, const std::function<Status()>& work) {
    DWORD lastErr = 0;
    for (int i = 0; i < tries; ++i) {
        if (OpenClipboard(nullptr)) {
            Status st = work();
            CloseClipboard();
            return st;
        }
        // Taken before the pause, since later system calls may overwrite the thread's last error.
        lastErr = GetLastError();
        pause(5);
    }
    return fail(fmt::format("OpenClipboard 重试 {} 次仍失败: {}", tries, win32Message(lastErr)));
}

// The result of the append is dropped on purpose: a log that cannot be written must not change the
// outcome of the clipboard operation.
void clipLog(const std::string& errorText) {
    const std::string dir = diagTmpDir();
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_s(&local, &now);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    (void)appendFile(joinPath(dir, "cv_clip_diag.log"),
                     fmt::format("{} 剪贴板走 shell 失败，已回退手工 CF_HDROP: {}\n", stamp, errorText));
}

// Makes up to three rounds of write, close, reopen and compare. The second opening is what shows
// whether the value survived the clipboard being released to other programs.
Status writePreferredDropEffect(uint32_t effect) {
    Status last;
    for (int attempt = 0; attempt < 3; ++attempt) {
        Status put = withClipboard(20, [&]() -> Status {
            auto block = globalFromBytes(dropEffectBytes(effect), "GlobalAlloc(4)", "GlobalLock: 锁定失败");
            if (!block) return fail(block.error());
            GlobalBlock owned(*block);
            if (!SetClipboardData(registerClipFmt(kFmtDropEffect), owned.get()))
                return fail(lastError("SetClipboardData(Preferred DropEffect)"));
            owned.release();
            return {};
        });
        if (put) {
            // If the clipboard cannot be opened for reading, `e` stays not present, which counts
            // as a mismatch and leads to another round.
            EffectRead e;
            (void)withClipboard(20, [&]() -> Status {
                e = readEffectOpen();
                return {};
            });
            if (e.present && e.value == effect) return {};
            last = fail(fmt::format("写入返回成功但读回不符（got=0x{:X}, 有值={}）—— 落地被覆盖", e.present ? e.value : 0,
                                    e.present ? "true" : "false"));
        } else {
            last = put;
        }
        pause(20);
    }
    return last;
}

Status setSystemFileClipboardRaw(const std::vector<std::string>& paths, bool cut) {
    std::vector<std::wstring> names;
    // A NUL ends a name inside a drop list, so a path containing one is left out. If no path
    // remains, the call succeeds without touching the clipboard.
    for (const auto& p : paths)
        if (p.find('\0') == std::string::npos) names.push_back(toWide(p));
    if (names.empty()) return {};
    const std::string hdrop = encodeHDrop(names);
    // Measured on the encoded block, not on the number of files; a block of exactly the limit is
    // still written.
    if (hdrop.size() > kRawHDropLimit)
        return fail(fmt::format("文件列表过大（{} 字节，超过 {} 字节），未写入剪贴板，请分批复制", hdrop.size(), kRawHDropLimit));
    const uint32_t effect = cut ? kDropEffectMove : kDropEffectCopy;
    Status last;
    // A failed check repeats the whole write, because another program may have replaced the
    // content in between. The last error is the one reported.
    for (int attempt = 0; attempt < 3; ++attempt) {
        last = rawWriteOnce(hdrop, effect);
        if (last) last = verifyRawClipboard(effect);
        if (last) return {};
        pause(30);
    }
    return last;
}

FileClipboard::FileClipboard(std::shared_ptr<Devices> devices) : devices_(std::move(devices)) {}

Status FileClipboard::setViaShell(const std::vector<std::string>& paths, bool cut) {
    // In an apartment of its own, never behind the clipboard thread: that one may be busy serving
    // another program's paste of our device items. (It is started all the same, as the owner of
    // the OLE clipboard window.)
    (void)thread_.start();
    return runInOleApartment([&] { return shellRouteInApartment(devices_.get(), paths, cut); });
}

Status FileClipboard::setViaCustomObj(const std::vector<std::string>& paths, bool cut) {
    // Expansion comes first, so a path that cannot be expanded ends the call before the clipboard
    // is changed.
    auto items = expandDragItems(devices_.get(), paths);
    if (!items) return fail(items.error());
    cleanDragOutTemp();
    return placeDataObject(std::move(*items), cut);
}

Status FileClipboard::placeDataObject(std::vector<DragItem> items, bool cut, std::chrono::milliseconds limit) {
    // Read on the caller's thread before the task is queued. If it is 41 here and 42 when the task
    // starts, something else was placed meanwhile and the task gives up.
    const DWORD seqAtRequest = GetClipboardSequenceNumber();
    // Held by a shared pointer because the task may still be waiting after this call has returned.
    // The task moves the list out, so it can run only once.
    auto shared = std::make_shared<std::vector<DragItem>>(std::move(items));
    return thread_.run(
        [this, shared, cut, seqAtRequest](const ClipTaskContext& ctx) -> Status {
            if (ctx.late() || GetClipboardSequenceNumber() != seqAtRequest) {
                cmdDiag("[clip] 剪贴板任务已超时，放弃写入（剪贴板已有更新的内容）");
                return fail("剪贴板任务已超时，未写入");
            }
            // attach takes over the one reference the new object is born with, and it is released
            // at the end of the task. From then on the references taken by OLE keep the object
            // alive.
            const auto obj = ComPtr<IDataObject>::attach(newFileDataObj(devices_, std::move(*shared), cut));
            const HRESULT hr = OleSetClipboard(obj.get());
            if (hr == S_OK) {
                // The pointer is stored without a reference of its own, so it may outlive the
                // object; the mutex guards the field.
                std::lock_guard lock(ownObjectMu_);
                ownObject_ = obj.get();
            }
            if (hr != S_OK) return fail(fmt::format("OleSetClipboard 失败 (hr=0x{:08X})", static_cast<uint32_t>(hr)));
            return {};
        },
        limit);
}

void FileClipboard::flushOwnObject() {
    // An id of 0 is taken as no running clipboard thread, in which case there is nothing to flush.
    if (thread_.threadId() == 0) return;
    (void)thread_.run([this](const ClipTaskContext&) -> Status {
        std::lock_guard lock(ownObjectMu_);
        // The flush happens only while our object is still the current one, so another program's
        // content is left alone. Clearing the pointer afterwards makes a second call do nothing.
        if (ownObject_ && OleIsCurrentClipboard(ownObject_) == S_OK) OleFlushClipboard();
        ownObject_ = nullptr;
        return {};
    });
}

Status FileClipboard::setResolved(const std::vector<std::string>& paths, bool cut) {
    if (paths.empty()) return {};
    // One device path sends the whole list down the device route, local paths included.
    for (const auto& p : paths)
        if (isMtpPath(p)) return setViaCustomObj(paths, cut);
    if (allInOneFolder(paths)) {
        Status st;
        // The second try comes after a 60 ms pause, which gives a program holding the clipboard
        // time to close it. Only the last error is logged before the raw route takes over.
        for (int attempt = 0; attempt < 2; ++attempt) {
            st = setViaShell(paths, cut);
            if (st) return {};
            pause(60);
        }
        clipLog(st.error().message());
    }
    return setSystemFileClipboardRaw(paths, cut);
}

Status FileClipboard::set(const std::vector<std::string>& paths, bool cut) {
    std::vector<std::string> resolved;
    // Paths that do not resolve are dropped without an error. If none resolves, setResolved gets
    // an empty list and reports success with the clipboard unchanged.
    for (const auto& p : paths)
        if (auto r = resolvePath(p)) resolved.push_back(*r);
    return setResolved(resolved, cut);
}

Result<int64_t> FileClipboard::importFiles(FileOpRegistry& ops, const std::string& dir) {
    return ImportClipboardFiles(thread_, ops, dir);
}

// A clipboard without files is a success with empty `paths`. `cut` needs an effect equal to the
// move value, so a list without an effect counts as a copy.
Result<FileClipboardData> readFileClipboardOnce() {
    if (!openClipboardTries(10, 30)) return fail("OpenClipboard 重试 10 次仍被占用");
    FileClipboardData d;
    d.paths = parseHDropBytes(readFormatOpen(CF_HDROP));
    if (!d.paths.empty()) {
        const EffectRead e = readEffectOpen();
        d.cut = e.present && e.value == kDropEffectMove;
    }
    CloseClipboard();
    return d;
}

Result<FileClipboardData> GetFileClipboard() {
    auto first = readFileClipboardOnce();
    // A failed open is returned at once, since it has already been tried ten times; only an empty
    // list earns a second read.
    if (!first) return first;
    if (!first->paths.empty()) return first;
    pause(10);
    return readFileClipboardOnce();
}

// Asks for the formats without opening the clipboard, so it works while another program holds it.
// The group descriptor covers files offered without a path on disk, as newFileDataObj does.
bool ClipboardHasFiles() {
    if (IsClipboardFormatAvailable(CF_HDROP)) return true;
    const unsigned fgd = registerClipFmt(kFmtGroupDescriptor);
    return fgd != 0 && IsClipboardFormatAvailable(fgd);
}

uint32_t ClipboardSeq() { return GetClipboardSequenceNumber(); }

Result<bool> ClearPastedCut(const std::vector<std::string>& paths) {
    if (paths.empty()) return false;
    // The clipboard may hold the resolved form, which is what FileClipboard::set writes, while the
    // caller passes the paths it knows; a match with either list counts.
    std::vector<std::string> resolved;
    for (const auto& p : paths)
        if (auto r = resolvePath(p)) resolved.push_back(*r);
    // The clipboard can be held for a moment by another program, and a read right after another
    // program's access can come back empty (as GetFileClipboard knows): tries for up to a second
    // (a busy machine makes the other program slow to answer) before the clipboard counts as
    // holding something else, so that a used-up cut is not left offered. Nobody waits on this
    // call, and a cut left offered is logged.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        // Reset on each pass. `answered` means that both a list and an effect were read, so the
        // outcome is settled whether or not it was our cut.
        bool answered = false, cleared = false;
        auto st = withClipboard(100, [&]() -> Status {
            const auto listed = parseHDropBytes(readFormatOpen(CF_HDROP));
            const EffectRead e = readEffectOpen();
            if (listed.empty() || !e.present) return {};
            answered = true;
            // Both lists must agree in order, count and spelling. Comparing and emptying within
            // one opening keeps another program from placing new content between the two.
            if (e.value == kDropEffectMove && (listed == paths || listed == resolved)) {
                EmptyClipboard();
                cleared = true;
            }
            return {};
        });
        if (!st) {
            cmdDiag("[clip] 粘贴后的剪切未能清除：" + st.error().message());
            return fail(st.error());
        }
        if (answered) return cleared;
        // Checked after a pass, so the clipboard is read at least once even if opening it used up
        // the whole second.
        if (std::chrono::steady_clock::now() >= giveUp) {
            cmdDiag("[clip] 粘贴后的剪切未能清除：剪贴板一直读不到文件列表");
            return false;
        }
        pause(20);
    }
}

}  // namespace tarvok
