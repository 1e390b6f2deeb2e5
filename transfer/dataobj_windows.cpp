/*
 * Implements, through hand-written function tables, the COM data object that offers files to other
 * programs and the enumerator that lists its formats. Creating an object enters it and its item
 * list in a process-wide table; each call that needs the object's state first looks up its address
 * there, so a released address is answered with a failure instead of being read. Data is built
 * when a receiver asks for it: a drop list, or a group descriptor followed by one stream per file,
 * plus the drop effect. The COM reference count decides when an entry leaves the table, while
 * shared pointers keep the memory valid for calls still running.
 */
#include "transfer/dataobj_windows.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "base/diag_windows.h"
#include "base/paths.h"
#include "base/text.h"
#include "transfer/clip_blocks_windows.h"
#include "transfer/clipboard_windows.h"
#include "transfer/item_streams_windows.h"

namespace tarvok {

namespace {

// IAgileObject {94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90}
constexpr IID kIidAgile = {0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

// Answer to a request for any aspect other than DVASPECT_CONTENT, used by both objGetData and
// objQueryGetData.
constexpr HRESULT kDvAspect = static_cast<HRESULT>(0x8004006BL);

using ItemList = std::shared_ptr<const std::vector<DragItem>>;

// The order is the binary layout of IDataObject: callers pick a function by its slot, so entries
// must not be moved, added or removed. SetData, for example, sits in slot 7, counting from 0.
struct DataObjVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(void*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(void*);
    ULONG(STDMETHODCALLTYPE* Release)(void*);
    HRESULT(STDMETHODCALLTYPE* GetData)(void*, FORMATETC*, STGMEDIUM*);
    HRESULT(STDMETHODCALLTYPE* GetDataHere)(void*, FORMATETC*, STGMEDIUM*);
    HRESULT(STDMETHODCALLTYPE* QueryGetData)(void*, FORMATETC*);
    HRESULT(STDMETHODCALLTYPE* GetCanonicalFormatEtc)(void*, FORMATETC*, FORMATETC*);
    HRESULT(STDMETHODCALLTYPE* SetData)(void*, FORMATETC*, STGMEDIUM*, BOOL);
    HRESULT(STDMETHODCALLTYPE* EnumFormatEtc)(void*, DWORD, IEnumFORMATETC**);
    HRESULT(STDMETHODCALLTYPE* DAdvise)(void*, FORMATETC*, DWORD, IAdviseSink*, DWORD*);
    HRESULT(STDMETHODCALLTYPE* DUnadvise)(void*, DWORD);
    HRESULT(STDMETHODCALLTYPE* EnumDAdvise)(void*, IEnumSTATDATA**);
};

// Laid out in the slot order of IEnumFORMATETC, which is as fixed as the table above.
struct EnumVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(void*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(void*);
    ULONG(STDMETHODCALLTYPE* Release)(void*);
    HRESULT(STDMETHODCALLTYPE* Next)(void*, ULONG, FORMATETC*, ULONG*);
    HRESULT(STDMETHODCALLTYPE* Skip)(void*, ULONG);
    HRESULT(STDMETHODCALLTYPE* Reset)(void*);
    HRESULT(STDMETHODCALLTYPE* Clone)(void*, IEnumFORMATETC**);
};

// `refs` is the count COM callers see and starts at 1 for the creator. It does not free the
// memory: the table's shared pointer does, once the entry is erased and no running call holds a
// copy. `itemID` is the key of the object's list in the item table.
struct FileDataObj {
    const DataObjVtbl* vtbl;  // first: the object's address is its interface pointer
    std::atomic<int32_t> refs{1};
    bool cut = false;
    int64_t itemID = 0;
    uint16_t fmtFGD = 0;
    uint16_t fmtFC = 0;
    uint16_t fmtEff = 0;
    bool hdropOnly = false;
    bool agile = false;  // a drop-only object answers IAgileObject
    std::shared_ptr<Devices> devices;  // reads the device items' contents
};

// `fmts` is a copy made at creation and `pos` is the index of the next entry to hand out, kept
// between 0 and the number of formats.
struct FormatEnum {
    const EnumVtbl* vtbl;
    std::atomic<int32_t> refs{1};
    std::vector<FORMATETC> fmts;
    size_t pos = 0;
};

// The live objects of the process, by address. This table is the process's own, not an owner's:
// another program calls an object through its function table with nothing but the object's
// address, which may already be released; only a table that outlives every object and is reached
// without reading that address can tell a live object from a released one.
struct Registries {
    // Guards the three maps. The reference counts and `nextId` are atomic and are changed without
    // it.
    std::mutex mu;
    std::unordered_map<const void*, std::shared_ptr<FileDataObj>> objects;
    std::unordered_map<int64_t, ItemList> items;
    std::unordered_map<const void*, std::shared_ptr<FormatEnum>> enums;
    std::atomic<int64_t> nextId{1};
};

Registries& reg() {
    // Created on first use, which C++ makes safe when several threads arrive at once.
    static Registries r;
    return r;
}

// The address serves only as a key and is not dereferenced. The returned shared pointer keeps the
// object alive for the whole call, even if another thread drops the last reference meanwhile.
std::shared_ptr<FileDataObj> objectAt(const void* self) {
    if (!self) return nullptr;
    std::lock_guard lock(reg().mu);
    auto it = reg().objects.find(self);
    return it == reg().objects.end() ? nullptr : it->second;
}

// Never returns null: a missing entry gives an empty list, so callers may dereference the result.
// A list already fetched stays valid after objRelease erases its entry.
ItemList itemsOf(const FileDataObj& o) {
    std::lock_guard lock(reg().mu);
    auto it = reg().items.find(o.itemID);
    return it == reg().items.end() ? std::make_shared<const std::vector<DragItem>>() : it->second;
}

std::shared_ptr<FormatEnum> enumAt(const void* self) {
    if (!self) return nullptr;
    std::lock_guard lock(reg().mu);
    auto it = reg().enums.find(self);
    return it == reg().enums.end() ? nullptr : it->second;
}

// An index of -1 stands for the whole data, while file contents are requested one item at a time
// and are listed here with index 0. The drop effect is not listed for a drop-only object.
std::vector<FORMATETC> formatsOf(const FileDataObj& o) {
    if (o.hdropOnly) return {{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}};
    return {{o.fmtFGD, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
            {o.fmtFC, nullptr, DVASPECT_CONTENT, 0, TYMED_ISTREAM},
            {o.fmtEff, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}};
}

// ---- the data object's operations ----------------------------------------------------------

HRESULT STDMETHODCALLTYPE objQueryInterface(void* self, REFIID riid, void** out) {
    auto o = objectAt(self);
    if (!o || !out) return E_NOINTERFACE;
    // IAgileObject is granted only to a drop-only object created with `agile`. The interfaces
    // accepted here share one function table, so `self` is the right pointer for each of them.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject) ||
        (IsEqualIID(riid, kIidAgile) && o->hdropOnly && o->agile)) {
        o->refs.fetch_add(1);
        *out = self;
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE objAddRef(void* self) {
    auto o = objectAt(self);
    return o ? static_cast<ULONG>(o->refs.fetch_add(1) + 1) : 0;
}

ULONG STDMETHODCALLTYPE objRelease(void* self) {
    auto o = objectAt(self);
    if (!o) return 0;
    // fetch_sub returns the count before the change, so the last release sees 1 and gets 0 here.
    const int32_t left = o->refs.fetch_sub(1) - 1;
    if (left > 0) return static_cast<ULONG>(left);
    // The object and its list leave the tables under one lock. `o` was declared before the lock,
    // so it is destroyed after the mutex is released, and the object's destructor does not run
    // with the table locked.
    std::lock_guard lock(reg().mu);
    reg().objects.erase(self);
    reg().items.erase(o->itemID);
    return 0;
}

// Clears the medium before answering, so a refused request leaves nothing in it that looks usable.
// On success the receiver owns the block or stream, because no separate release object is set.
HRESULT STDMETHODCALLTYPE objGetData(void* self, FORMATETC* f, STGMEDIUM* m) {
    auto o = objectAt(self);
    if (!o || !f || !m) return DV_E_FORMATETC;
    *m = STGMEDIUM{};
    if (f->dwAspect != DVASPECT_CONTENT) return kDvAspect;
    const auto items = itemsOf(*o);
    if (o->hdropOnly) {
        if (f->cfFormat != CF_HDROP) return DV_E_FORMATETC;
        if (f->lindex != -1) return DV_E_LINDEX;
        // Built anew for each request, since the receiver frees the block it gets.
        auto block = buildHDrop(*items);
        if (!block) {
            cmdDiag("[mtp] GetData(CF_HDROP) 失败: " + block.error().message());
            return DV_E_TYMED;
        }
        m->tymed = TYMED_HGLOBAL;
        m->hGlobal = *block;
        return S_OK;
    }
    if (f->cfFormat == o->fmtFGD) {
        if (f->lindex != -1) return DV_E_LINDEX;
        auto block = buildGroupDescriptor(*items);
        if (!block) {
            cmdDiag("[mtp] GetData(FileGroupDescriptorW) 失败: " + block.error().message());
            return DV_E_TYMED;
        }
        m->tymed = TYMED_HGLOBAL;
        m->hGlobal = *block;
        return S_OK;
    }
    if (f->cfFormat == o->fmtFC) {
        // The index follows the order of the group descriptor, and a folder has no contents to
        // read. With a folder at 0 and a file at 1, index 0 is refused and index 1 gets a stream.
        if (f->lindex < 0 || static_cast<size_t>(f->lindex) >= items->size() || (*items)[f->lindex].isDir)
            return DV_E_LINDEX;
        // The stream is made only now, when the receiver asks for this one file, so placing many
        // files on the clipboard does not open them.
        auto stream = streamForItem(o->devices.get(), (*items)[f->lindex].path);
        if (!stream) {
            cmdDiag(fmt::format("[mtp] GetData(FileContents#{}) 失败: {}", f->lindex, stream.error().message()));
            return DV_E_TYMED;
        }
        m->tymed = TYMED_ISTREAM;
        m->pstm = *stream;
        return S_OK;
    }
    // The effect is returned whatever index was asked for, in line with objQueryGetData, which
    // does not check it either.
    if (f->cfFormat == o->fmtEff) {
        auto block = buildDropEffect(o->cut);
        if (!block) return DV_E_TYMED;
        m->tymed = TYMED_HGLOBAL;
        m->hGlobal = *block;
        return S_OK;
    }
    return DV_E_FORMATETC;
}

HRESULT STDMETHODCALLTYPE objNotImpl2(void*, FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }

// Answers from the format numbers and the item count alone, without allocating a block or opening
// a stream, so a receiver can ask often at little cost.
HRESULT STDMETHODCALLTYPE objQueryGetData(void* self, FORMATETC* f) {
    auto o = objectAt(self);
    if (!o || !f) return DV_E_FORMATETC;
    if (f->dwAspect != DVASPECT_CONTENT) return kDvAspect;
    if (o->hdropOnly) {
        if (f->cfFormat != CF_HDROP) return DV_E_FORMATETC;
        return f->lindex == -1 ? S_OK : DV_E_LINDEX;
    }
    if (f->cfFormat == o->fmtFGD) return f->lindex == -1 ? S_OK : DV_E_LINDEX;
    if (f->cfFormat == o->fmtFC) {
        const auto items = itemsOf(*o);
        return f->lindex >= 0 && static_cast<size_t>(f->lindex) < items->size() ? S_OK : DV_E_LINDEX;
    }
    if (f->cfFormat == o->fmtEff) return S_OK;
    return DV_E_FORMATETC;
}

HRESULT STDMETHODCALLTYPE objCanonical(void*, FORMATETC*, FORMATETC*) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE objSetData(void*, FORMATETC*, STGMEDIUM*, BOOL) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE objEnumFormatEtc(void* self, DWORD direction, IEnumFORMATETC** out) {
    if (!objectAt(self) || !out) return DV_E_FORMATETC;
    // Only the formats that can be read are listed; the other direction has nothing to offer
    // because objSetData accepts no data.
    if (direction != DATADIR_GET) return E_NOTIMPL;
    *out = newFormatEnum(static_cast<IDataObject*>(self));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE objDAdvise(void*, FORMATETC*, DWORD, IAdviseSink*, DWORD*) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT STDMETHODCALLTYPE objDUnadvise(void*, DWORD) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT STDMETHODCALLTYPE objEnumDAdvise(void*, IEnumSTATDATA**) { return OLE_E_ADVISENOTSUPPORTED; }

// The entries are positional and must match DataObjVtbl one for one. The table has to outlive
// every object, which is why it is a constant at namespace scope.
const DataObjVtbl dataObjectVtblFull = {objQueryInterface, objAddRef,        objRelease,   objGetData,
                                        objNotImpl2,       objQueryGetData,  objCanonical, objSetData,
                                        objEnumFormatEtc,  objDAdvise,       objDUnadvise, objEnumDAdvise};

// ---- the enumerator's operations -----------------------------------------------------------

HRESULT STDMETHODCALLTYPE enumQueryInterface(void* self, REFIID riid, void** out) {
    if (!self || !out) return E_NOINTERFACE;
    auto e = enumAt(self);
    if (e && (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IEnumFORMATETC))) {
        e->refs.fetch_add(1);
        *out = self;
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE enumAddRef(void* self) {
    auto e = enumAt(self);
    return e ? static_cast<ULONG>(e->refs.fetch_add(1) + 1) : 0;
}

ULONG STDMETHODCALLTYPE enumRelease(void* self) {
    auto e = enumAt(self);
    if (!e) return 0;
    const int32_t left = e->refs.fetch_sub(1) - 1;
    if (left > 0) return static_cast<ULONG>(left);
    // As with the data object, the erase happens under the lock while `e` keeps the memory alive
    // until this call has ended.
    std::lock_guard lock(reg().mu);
    reg().enums.erase(self);
    return 0;
}

// S_OK means that all `count` entries were delivered. With three formats and a count of 2, the
// first call gives two and S_OK, the next gives one and S_FALSE, and `fetched` tells how many were
// written.
HRESULT STDMETHODCALLTYPE enumNext(void* self, ULONG count, FORMATETC* out, ULONG* fetched) {
    auto e = enumAt(self);
    if (!e || !out) return S_FALSE;
    if (count == 0) return S_OK;
    ULONG n = 0;
    while (n < count && e->pos < e->fmts.size()) out[n++] = e->fmts[e->pos++];
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE enumSkip(void* self, ULONG count) {
    auto e = enumAt(self);
    if (!e) return S_FALSE;
    // Skipping past the end stops at the end: at position 2 of 3, a skip of 2 sets the position to
    // 3 and returns S_FALSE.
    if (e->pos + count > e->fmts.size()) {
        e->pos = e->fmts.size();
        return S_FALSE;
    }
    e->pos += count;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE enumReset(void* self) {
    if (auto e = enumAt(self)) e->pos = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE enumClone(void*, IEnumFORMATETC**) { return E_NOTIMPL; }

const EnumVtbl iEnumFormatEtcVtbl = {enumQueryInterface, enumAddRef, enumRelease, enumNext, enumSkip, enumReset, enumClone};

// Returns an address that already carries the creator's single reference, so the creator must
// release it once.
IDataObject* registerObject(std::shared_ptr<FileDataObj> o, std::vector<DragItem> items) {
    o->vtbl = &dataObjectVtblFull;
    o->itemID = reg().nextId.fetch_add(1);
    // Taken before `o` is moved into the table, after which `o` is empty.
    auto* address = o.get();
    // One lock covers both entries, so no other thread can find the object without its item list.
    std::lock_guard lock(reg().mu);
    reg().items[o->itemID] = std::make_shared<const std::vector<DragItem>>(std::move(items));
    reg().objects[address] = std::move(o);
    return reinterpret_cast<IDataObject*>(address);
}

// Copies the bytes, so the target needs no alignment. The order is the machine's own,
// little-endian on Windows, which is what the receiver expects.
void putU32(unsigned char* at, uint32_t v) { std::memcpy(at, &v, 4); }

}  // namespace

IDataObject* newFileDataObj(std::shared_ptr<Devices> devices, std::vector<DragItem> items, bool cut) {
    auto o = std::make_shared<FileDataObj>();
    o->cut = cut;
    o->devices = std::move(devices);
    // A FORMATETC holds its format in 16 bits, and registered format numbers fit in that range, so
    // the narrowing loses nothing. Keeping the numbers in the object lets each request be settled
    // by a plain comparison.
    o->fmtFGD = static_cast<uint16_t>(registerClipFmt(kFmtGroupDescriptor));
    o->fmtFC = static_cast<uint16_t>(registerClipFmt(kFmtFileContents));
    o->fmtEff = static_cast<uint16_t>(registerClipFmt(kFmtDropEffect));
    return registerObject(std::move(o), std::move(items));
}

IDataObject* newLocalHdropDataObj(std::vector<DragItem> items, bool agile) {
    auto o = std::make_shared<FileDataObj>();
    // `devices` and the two group format numbers stay unset, because a drop-only object offers
    // nothing but paths and returns from objGetData before it would use them.
    o->hdropOnly = true;
    o->agile = agile;
    o->fmtEff = static_cast<uint16_t>(registerClipFmt(kFmtDropEffect));
    return registerObject(std::move(o), std::move(items));
}

// Returns null for an address that is not in the table. The enumerator copies the format list and
// takes no reference, so it keeps working after the data object is gone.
IEnumFORMATETC* newFormatEnum(IDataObject* object) {
    auto o = objectAt(object);
    if (!o) return nullptr;
    auto e = std::make_shared<FormatEnum>();
    e->vtbl = &iEnumFormatEtcVtbl;
    e->fmts = formatsOf(*o);
    auto* address = e.get();
    std::lock_guard lock(reg().mu);
    reg().enums[address] = std::move(e);
    return reinterpret_cast<IEnumFORMATETC*>(address);
}

Result<HGLOBAL> buildHDrop(const std::vector<DragItem>& items) {
    std::vector<std::wstring> names;
    for (const auto& it : items) {
        // One path with a NUL fails the whole list here, whereas setSystemFileClipboardRaw leaves
        // such a path out and goes on.
        if (it.path.find('\0') != std::string::npos) return fail("路径转 UTF-16 失败: 路径含 NUL 字符");
        names.push_back(toWide(it.path));
    }
    const std::string block = encodeHDrop(names);
    return globalFromBytes(block, fmt::format("GlobalAlloc({}) 失败", block.size()).c_str(), "GlobalLock 失败");
}

Result<HGLOBAL> buildGroupDescriptor(const std::vector<DragItem>& items) {
    // A four-byte count is followed by one fixed-size FILEDESCRIPTORW per item. The block starts
    // out zeroed, so fields whose flag is not set stay 0.
    const size_t size = 4 + kDescriptorBytes * items.size();
    std::string block(size, '\0');
    auto* b = reinterpret_cast<unsigned char*>(block.data());
    putU32(b, static_cast<uint32_t>(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
        const DragItem& it = items[i];
        unsigned char* d = b + 4 + i * kDescriptorBytes;
        uint32_t flags = FD_ATTRIBUTES | FD_FILESIZE | FD_PROGRESSUI;
        // The write time is announced only when it is known; otherwise a receiver would take the
        // zeros in that field for a real date.
        if (it.mtime > 0) flags |= FD_WRITESTIME;
        putU32(d, flags);
        // Offsets are from the start of the descriptor: attributes at 36, last write time at 56,
        // size at 64 and 68, name at 72.
        putU32(d + 36, it.isDir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL);
        if (it.mtime > 0) {
            // Turns Unix seconds into FILETIME ticks of 100 ns, counted from 1601. The added
            // constant is 1970 on that scale, so an mtime of 1 gives 116444736010000000.
            const uint64_t ticks = static_cast<uint64_t>(it.mtime) * 10'000'000ULL + 116'444'736'000'000'000ULL;
            std::memcpy(d + 56, &ticks, 8);
        }
        if (!it.isDir) {
            // The size is split into a high and a low half, high first. 5 GiB is 0x140000000,
            // stored as 1 and 0x40000000.
            putU32(d + 64, static_cast<uint32_t>(static_cast<uint64_t>(it.size) >> 32));
            putU32(d + 68, static_cast<uint32_t>(static_cast<uint64_t>(it.size) & 0xFFFFFFFFu));
        }
        std::wstring name = toWide(it.name);
        // The field holds 260 UTF-16 units. Cutting the name at 259 leaves the last unit zero, so
        // the name is always terminated and cannot run into the next descriptor.
        if (name.size() > 259) name.resize(259);
        std::memcpy(d + 72, name.data(), name.size() * 2);
    }
    return globalFromBytes(block, fmt::format("GlobalAlloc({})", size).c_str(), "GlobalLock 失败");
}

// Makes a new block on each call, because the receiver takes ownership of it.
Result<HGLOBAL> buildDropEffect(bool cut) {
    return globalFromBytes(dropEffectBytes(cut ? kDropEffectMove : kDropEffectCopy), "GlobalAlloc(dropeffect)",
                           "GlobalLock(dropeffect) 失败");
}

// Counts the objects whose last reference has not been released yet; a number that stays above
// zero points to a holder that never let go.
size_t liveDataObjects() {
    std::lock_guard lock(reg().mu);
    return reg().objects.size();
}

// Moves in step with liveDataObjects, since a list is added and erased under the same lock as its
// object.
size_t liveItemLists() {
    std::lock_guard lock(reg().mu);
    return reg().items.size();
}

}  // namespace tarvok
