/*
 * Wraps the Windows shell namespace for device files: item identifier lists are converted, joined
 * and parsed, folders bound and enumerated, and details and content streams read. A caller enters
 * through mtpShellSession, which holds COM and the desktop folder while its callback binds folders
 * and walks their children. Lists come back as owned UniquePidl values and most interfaces as
 * ShellPtr, while streams are raw pointers the caller must release. Details come from an item's
 * property store or from its folder's IShellFolder2, and both routes end in the same PROPVARIANT
 * converters. Most failures yield an empty value; the session, item and stream functions return an
 * error text instead.
 */
#include "transfer/mtp_shell_windows.h"

#include <oleauto.h>
#include <propidl.h>
#include <shlwapi.h>

#include <cstring>

#include <fmt/format.h>

#include "base/handles.h"
#include "base/text.h"
#include "fs/entry.h"
#include "transfer/mtp_paths.h"

namespace tarvok {

namespace {

// The property keys read for device items (defined here: the import libraries carry none).
constexpr PROPERTYKEY kKeySize{{0xb725f130, 0x47ef, 0x101a, {0xa5, 0xf1, 0x02, 0x60, 0x8c, 0x9e, 0xeb, 0xac}}, 12};
// Same format identifier as the size key; only the property number differs, 14 against 12.
constexpr PROPERTYKEY kKeyDateModified{{0xb725f130, 0x47ef, 0x101a, {0xa5, 0xf1, 0x02, 0x60, 0x8c, 0x9e, 0xeb, 0xac}}, 14};
constexpr PROPERTYKEY kKeyFileExtension{{0xe4f10a3c, 0x49e6, 0x405d, {0x82, 0x88, 0xa2, 0x3b, 0xd4, 0xee, 0xaa, 0x6c}}, 100};
constexpr GUID kBhidStream{0x1cebb3ab, 0x7c10, 0x499a, {0xa4, 0x17, 0x92, 0xca, 0x16, 0xc4, 0xcb, 0x83}};

// Slots of the interfaces called here (after QueryInterface, AddRef and Release).
enum : size_t {
    // Positions count from 0 in the whole vtable, inherited methods included: IUnknown takes 0 to
    // 2, so an interface's first own method is 3. IShellFolder2 continues after IShellFolder's
    // last method, which puts GetDetailsEx at 17. A wrong number calls another method with these
    // arguments.
    kSfParseDisplayName = 3, kSfEnumObjects = 4, kSfBindToObject = 5, kSfGetAttributesOf = 9,
    kSfGetDisplayNameOf = 11, kSf2GetDetailsEx = 17,
    kEnumNext = 3,
    kItemBindToHandler = 3, kItem2GetPropertyStore = 8,
    kPropStoreGetValue = 5,
    kStreamRead = 3,
};

// ILGetSize counts the closing two zero bytes. Null gives 0, which falls below kPidlMinBytes, so
// the size checks of the callers refuse null as well.
size_t pidlSize(const ITEMIDLIST* pidl) { return pidl ? size_t(ILGetSize(pidl)) : 0; }

// Joins the two 32-bit halves into one count of 100 ns ticks; a high part of 1 with a low part of
// 0 is 4294967296 ticks.
int64_t unixFromFileTime(const FILETIME& ft) {
    return unixSecondsFromFileTime((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// A number or a time of a property value; 0 for any other type.
int64_t numberOf(const PROPVARIANT& v) {
    switch (v.vt) {
        case VT_I4: return int64_t(v.lVal);
        case VT_UI4: return int64_t(v.ulVal);
        case VT_UI8: return int64_t(v.uhVal.QuadPart);
        case VT_I8: return int64_t(v.hVal.QuadPart);
        case VT_FILETIME: return unixFromFileTime(v.filetime);
        // An OLE date is a floating-point count of days, so it goes through SYSTEMTIME to reach
        // FILETIME. No time zone is applied on the way, and a date that cannot be converted gives
        // 0, like an unknown type.
        case VT_DATE: {
            SYSTEMTIME st{};
            FILETIME ft{};
            if (!VariantTimeToSystemTime(v.date, &st) || !SystemTimeToFileTime(&st, &ft)) return 0;
            return unixFromFileTime(ft);
        }
        default: return 0;
    }
}

std::string textOf(const PROPVARIANT& v) {
    if (v.vt == VT_LPWSTR && v.pwszVal) return toUtf8(v.pwszVal);
    if (v.vt == VT_BSTR && v.bstrVal) return toUtf8(v.bstrVal);
    return {};
}

// Frees what the value holds, such as a string, at the end of its scope, so textOf has to copy the
// text before then. Hand it on by reference: a plain copy would free the same string twice.
struct PropValue {
    PROPVARIANT v;
    PropValue() { PropVariantInit(&v); }
    ~PropValue() { PropVariantClear(&v); }
};

// Leaves `out` empty unless the folder answers S_OK; S_FALSE counts as no answer too.
bool folderDetail(IShellFolder2* folder, const ITEMIDLIST* child, const PROPERTYKEY& key, PropValue& out) {
    VARIANT var;
    VariantInit(&var);
    const uint32_t hr = guardedCall(comSlot(folder, kSf2GetDetailsEx), folder, child, &key, &var);
    if (hr != 0) return false;
    // A VARIANT's layout is a PROPVARIANT's for the types read here.
    std::memcpy(&out.v, &var, sizeof(VARIANT));
    // The bytes were moved, not duplicated: `out` now owns any string in them, so `var` must not
    // be cleared here.
    return true;
}

}  // namespace

std::string pidlToBytes(const ITEMIDLIST* pidl) {
    const size_t n = pidlSize(pidl);
    if (n < kPidlMinBytes || n > kPidlMaxBytes) return {};
    return std::string(reinterpret_cast<const char*>(pidl), n);
}

// The shell walks a list by the lengths stored inside it, so the bytes are checked before they
// become one. The memory comes from CoTaskMemAlloc because PidlFree returns it with CoTaskMemFree.
UniquePidl pidlFromBytes(std::string_view bytes) {
    if (!pidlBytesWellFormed(bytes)) return nullptr;
    auto* mem = static_cast<ITEMIDLIST*>(CoTaskMemAlloc(bytes.size()));
    if (!mem) return nullptr;
    std::memcpy(mem, bytes.data(), bytes.size());
    return UniquePidl(mem);
}

UniquePidl pidlConcat(const ITEMIDLIST* parent, const ITEMIDLIST* child) {
    const size_t p = pidlSize(parent), c = pidlSize(child);
    if (p < kPidlMinBytes || p > kPidlMaxBytes || c < kPidlMinBytes || c > kPidlMaxBytes) return nullptr;
    // The parent's two closing zero bytes are dropped and the child's end the result. A parent of
    // 22 bytes and a child of 14 give 34, the child starting at offset 20; a parent of just 2
    // bytes gives a copy of the child.
    const size_t n = p - 2 + c;
    if (n > kPidlMaxBytes) return nullptr;
    auto* mem = static_cast<BYTE*>(CoTaskMemAlloc(n));
    if (!mem) return nullptr;
    std::memcpy(mem, parent, p - 2);
    std::memcpy(mem + p - 2, child, c);
    return UniquePidl(reinterpret_cast<ITEMIDLIST*>(mem));
}

Status mtpShellSession(const std::function<Status(IShellFolder* desktop)>& work) {
    // Declared before `desktop` so that it is destroyed after it: the folder must be released
    // while COM is still set up.
    const ComApartment apartment(COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE);
    ShellPtr<IShellFolder> desktop;
    const uint32_t hr = guardedCall(&SHGetDesktopFolder, desktop.put());
    if (hr != 0 || !desktop) {
        desktop.detach();
        return fail(fmt::format("SHGetDesktopFolder 失败 (hr=0x{:08X})", hr));
    }
    // The folder is only lent to `work`; the pointer must not be kept after the callback returns.
    return work(desktop.get());
}

// Parses an absolute name, so no parent folder is needed, and asks for no attributes. COM must
// already be set up on the thread.
UniquePidl shellParsePidl(const std::string& name) {
    PIDLIST_ABSOLUTE pidl = nullptr;
    if (FAILED(SHParseDisplayName(toWide(name).c_str(), nullptr, &pidl, 0, nullptr))) return nullptr;
    return UniquePidl(pidl);
}

ShellPtr<IShellFolder> shellBindFolder(IShellFolder* from, const ITEMIDLIST* pidl) {
    ShellPtr<IShellFolder> out;
    if (!from || !pidl) return out;
    const uint32_t hr = guardedCall(comSlot(from, kSfBindToObject), from, pidl, uintptr_t(0), &IID_IShellFolder, out.put());
    // After a failed call the out pointer is let go instead of released, as it need not refer to a
    // live object. The other wrappers here do the same.
    if (hr != 0) out.detach();
    return out;
}

ShellPtr<IEnumIDList> shellEnumPidl(IShellFolder* folder, DWORD flags) {
    ShellPtr<IEnumIDList> out;
    if (!folder) return out;
    const uint32_t hr = guardedCall(comSlot(folder, kSfEnumObjects), folder, uintptr_t(0), uintptr_t(flags), out.put());
    // S_FALSE lands here too, with which a folder may say it has nothing to enumerate. The caller
    // gets an empty pointer for that and for a failure alike.
    if (hr != 0) out.detach();
    return out;
}

UniquePidl shellNextChild(IEnumIDList* enumerator) {
    if (!enumerator) return nullptr;
    ITEMIDLIST* child = nullptr;
    ULONG fetched = 0;
    const uint32_t hr = guardedCall(comSlot(enumerator, kEnumNext), enumerator, uintptr_t(1), &child, &fetched);
    // The end of the enumeration, an error and a fault all give null, so a loop over this function
    // simply stops.
    if (hr != 0 || fetched != 1 || !child) return nullptr;
    return UniquePidl(child);
}

UniquePidl shellParseChild(IShellFolder* folder, const std::string& name) {
    // The shell reads the name up to its first zero character, so "a\0b" would be parsed as "a";
    // such names are refused.
    if (!folder || name.empty() || name.find('\0') != std::string::npos) return nullptr;
    // ParseDisplayName takes a writable string, hence a local copy and not a temporary's c_str().
    std::wstring wide = toWide(name);
    ITEMIDLIST* child = nullptr;
    ULONG eaten = 0;
    const uint32_t hr = guardedCall(comSlot(folder, kSfParseDisplayName), folder, uintptr_t(0), uintptr_t(0), wide.data(), &eaten,
                                    &child, uintptr_t(0));
    if (hr != 0 || !child) return nullptr;
    return UniquePidl(child);
}

uint32_t shellChildAttrs(IShellFolder* folder, const ITEMIDLIST* child) {
    if (!folder || !child) return 0;
    // The mask works both ways: it goes in with the bits being asked about and comes back with
    // those the item has. The result is therefore SFGAO_FOLDER or 0, and a failed request reads as
    // "not a folder".
    SFGAOF attrs = SFGAO_FOLDER;
    const ITEMIDLIST* items[1] = {child};
    const uint32_t hr = guardedCall(comSlot(folder, kSfGetAttributesOf), folder, uintptr_t(1), items, &attrs);
    return hr == 0 ? uint32_t(attrs & SFGAO_FOLDER) : 0;
}

std::string shellPidlDisplayName(IShellFolder* folder, const ITEMIDLIST* child, DWORD flags) {
    if (!folder || !child) return {};
    STRRET sr{};
    const uint32_t hr = guardedCall(comSlot(folder, kSfGetDisplayNameOf), folder, child, uintptr_t(flags), &sr);
    if (hr != 0) return {};
    wchar_t buf[520] = {};
    // A STRRET may hold an allocated string, an offset into the child's own bytes or an inline
    // buffer. StrRetToBufW handles all three, which is why it needs `child`, and frees the
    // allocated one.
    if (FAILED(StrRetToBufW(&sr, child, buf, 520))) return {};
    return toUtf8(buf);
}

// Asks for IShellFolder2 on each call; a loop over many children should query once and use
// shellFolderDetails2.
ItemDetails shellFolderDetails(IShellFolder* folder, const ITEMIDLIST* child, bool withExtension) {
    auto folder2 = shellQuery<IShellFolder2>(folder, IID_IShellFolder2);
    return folder2 ? shellFolderDetails2(folder2.get(), child, withExtension) : ItemDetails{};
}

ItemDetails shellFolderDetails2(IShellFolder2* folder2, const ITEMIDLIST* child, bool withExtension, bool withSizeDate) {
    ItemDetails d;
    if (!folder2) return d;
    if (withSizeDate) {
        // Each property stands alone: one the folder does not answer keeps its default and the
        // next is still read.
        if (PropValue v; folderDetail(folder2, child, kKeySize, v)) d.size = numberOf(v.v);
        if (PropValue v; folderDetail(folder2, child, kKeyDateModified, v)) d.modified = numberOf(v.v);
    }
    if (withExtension)
        if (PropValue v; folderDetail(folder2, child, kKeyFileExtension, v)) d.extension = textOf(v.v);
    return d;
}

ItemDetails shellItemDetails(const ITEMIDLIST* abs, bool withExtension, IShellFolder* knownParent,
                             const ITEMIDLIST* knownChild) {
    ItemDetails d;
    if (!abs) return d;
    auto item = shellItemOf(abs);
    if (item) {
        auto item2 = shellQuery<IShellItem2>(item->get(), IID_IShellItem2);
        ShellPtr<IPropertyStore> store;
        if (item2 && guardedCall(comSlot(item2.get(), kItem2GetPropertyStore), item2.get(), uintptr_t(GPS_DEFAULT),
                                 &IID_IPropertyStore, store.put()) == 0 && store) {
            auto value = [&](const PROPERTYKEY& key, PropValue& v) {
                return guardedCall(comSlot(store.get(), kPropStoreGetValue), store.get(), &key, &v.v) == 0;
            };
            if (PropValue v; value(kKeySize, v)) d.size = numberOf(v.v);
            if (PropValue v; value(kKeyDateModified, v)) d.modified = numberOf(v.v);
            if (withExtension)
                if (PropValue v; value(kKeyFileExtension, v) && v.v.vt == VT_LPWSTR) d.extension = textOf(v.v);
            // Once there is a store its answers are final: a property it lacks stays zero or
            // empty, and the parent folder is not asked.
            return d;
        }
        store.detach();
    }
    // No property store: the parent folder's details of the item.
    if (knownParent && knownChild) return shellFolderDetails(knownParent, knownChild, withExtension);
    ShellPtr<IShellFolder> parent;
    // SHBindToParent points this at the last identifier inside `abs`. It is not a separate
    // allocation, so it must not be freed and is valid only as long as `abs`.
    const ITEMIDLIST* last = nullptr;
    if (guardedCall(&SHBindToParent, abs, &IID_IShellFolder, parent.put(), &last) != 0 || !parent) {
        parent.detach();
        return d;
    }
    return shellFolderDetails(parent.get(), last, withExtension);
}

// "IMG_1" with ".jpg" becomes "IMG_1.jpg", while "IMG_1.JPG" is returned unchanged because the
// folded comparison finds the extension already there.
std::string mtpRealName(const std::string& display, bool folder, const std::string& extension) {
    if (folder || display.empty() || extension.empty()) return display;
    // A name that ends in the extension as spelled needs no folded comparison (the common case,
    // once per listed file).
    if (display.ends_with(extension) || nameKey(display).ends_with(nameKey(extension))) return display;
    return display + extension;
}

namespace {

// What the folder answered about one child, as the shell gave it: written by `readChildRow`
// inside a guarded call, read afterwards. Plain data only: a fault abandons the function's frame
// without running destructors. `stage` says how far the requests got.
struct ChildRow {
    // Allocated by the enumerator; shellNextChildInfo takes ownership once the guarded call is
    // over.
    ITEMIDLIST* child;
    ULONG fetched;
    int stage;  // 0 next, 1 name, 2 attributes, 3 details, 4 done
    HRESULT nameHr;
    STRRET name;
    HRESULT attrsHr;
    SFGAOF attrs;
    // Meaningful only for a child that went through the details loop; for a folder these keep the
    // zero of initialization, which equals S_OK.
    HRESULT detailHr[3];
    VARIANT detail[3];
};

// The order is relied on elsewhere: readChildRow skips indexes 0 and 1 without `withSizeDate`, and
// shellNextChildInfo takes size, date and extension as 0, 1 and 2.
constexpr const PROPERTYKEY* kRowKeys[3] = {&kKeySize, &kKeyDateModified, &kKeyFileExtension};

// The next child and the folder's answers about it: display name, folder flag and, for a file,
// size and date (when `withSizeDate`) and extension. The same requests, in the same order and
// with the same conditions, as one guarded call each would make. S_FALSE at the end.
HRESULT readChildRow(IEnumIDList* en, IShellFolder* folder, IShellFolder2* folder2, ChildRow* row, uintptr_t withSizeDate) {
    row->stage = 0;
    if (en->Next(1, &row->child, &row->fetched) != S_OK || row->fetched != 1 || !row->child) return S_FALSE;
    // The stage is set before the request it names, so after a fault it still shows which one was
    // running.
    row->stage = 1;
    row->nameHr = folder->GetDisplayNameOf(row->child, SHGDN_INFOLDER, &row->name);
    // Still S_OK, because the child exists and the enumeration can go on; nameHr carries the
    // failure.
    if (row->nameHr != S_OK) return S_OK;
    row->stage = 2;
    row->attrs = SFGAO_FOLDER;
    const ITEMIDLIST* items[1] = {row->child};
    row->attrsHr = folder->GetAttributesOf(1, items, &row->attrs);
    // If the attributes cannot be read, the child is treated as a file and its details are
    // requested.
    if (row->attrsHr == S_OK && (row->attrs & SFGAO_FOLDER)) {
        row->stage = 4;
        return S_OK;
    }
    row->stage = 3;
    for (int i = 0; i < 3; ++i) {
        // Set before the skip below, since the zeroed row would otherwise show S_OK for a property
        // never asked for.
        row->detailHr[i] = E_FAIL;
        if (!folder2 || (i < 2 && !withSizeDate)) continue;
        row->detailHr[i] = folder2->GetDetailsEx(row->child, kRowKeys[i], &row->detail[i]);
    }
    row->stage = 4;
    return S_OK;
}

}  // namespace

// No value means stop. A value with an empty display name means this child could not be named and
// the caller may go on to the next.
std::optional<ChildInfo> shellNextChildInfo(IEnumIDList* enumerator, IShellFolder* folder, IShellFolder2* folder2,
                                            bool withSizeDate) {
    if (!enumerator || !folder) return std::nullopt;
    ChildRow row{};
    for (VARIANT& v : row.detail) VariantInit(&v);
    const uint32_t hr = guardedCall(&readChildRow, enumerator, folder, folder2, &row, uintptr_t(withSizeDate ? 1 : 0));
    ChildInfo c;
    // Taken over before any return, so the identifier is freed on every path. `row.child` still
    // points at the same list for StrRetToBufW below.
    c.child.reset(row.child);
    // Stage 0 means that Next itself ended, failed or faulted, so there is no child to report.
    if (row.stage == 0 || (hr != 0 && !c.child)) return std::nullopt;
    if (hr != 0 || row.nameHr != S_OK) return c;  // a fault, or no name: left unnamed
    wchar_t buf[520] = {};
    if (SUCCEEDED(StrRetToBufW(&row.name, row.child, buf, 520))) c.display = toUtf8(buf);
    if (c.display.empty()) return c;
    c.isDir = row.attrsHr == S_OK && (row.attrs & SFGAO_FOLDER);
    if (c.isDir) {
        c.name = c.display;
        return c;
    }
    // A VARIANT's layout is a PROPVARIANT's for the types read here.
    auto take = [&](int i, PropValue& v) {
        if (row.detailHr[i] != S_OK) return false;
        std::memcpy(&v.v, &row.detail[i], sizeof(VARIANT));
        return true;
    };
    if (PropValue v; take(0, v)) c.details.size = numberOf(v.v);
    if (PropValue v; take(1, v)) c.details.modified = numberOf(v.v);
    if (PropValue v; take(2, v)) c.details.extension = textOf(v.v);
    c.name = mtpRealName(c.display, false, c.details.extension);
    return c;
}

Result<ShellPtr<IShellItem>> shellItemOf(const ITEMIDLIST* abs) {
    ShellPtr<IShellItem> item;
    const uint32_t hr = guardedCall(&SHCreateItemFromIDList, abs, &IID_IShellItem, item.put());
    if (hr != 0 || !item) {
        item.detach();
        return fail(fmt::format("SHCreateItemFromIDList 失败 (hr=0x{:08X})", hr));
    }
    return item;
}

// Tries two routes. `hr` keeps the result of the first, and both error texts below report it even
// when it was the parent's route that failed last.
Result<IStream*> shellItemStream(const ITEMIDLIST* abs) {
    auto item = shellItemOf(abs);
    if (!item) return fail(item.error());
    IStream* stream = nullptr;
    uint32_t hr = guardedCall(comSlot(item->get(), kItemBindToHandler), item->get(), uintptr_t(0), &kBhidStream,
                              &IID_IStream, &stream);
    if (hr == 0 && stream) return stream;
    // The shell's item has no stream handler (older shells): the parent binds the item's stream.
    ShellPtr<IShellFolder> parent;
    const ITEMIDLIST* last = nullptr;
    if (guardedCall(&SHBindToParent, abs, &IID_IShellFolder, parent.put(), &last) != 0 || !parent) {
        parent.detach();
        return fail(fmt::format("BindToHandler(BHID_Stream) 失败 (hr=0x{:08X})", hr));
    }
    auto fromParent = shellChildStream(parent.get(), last);
    if (!fromParent) return fail(fmt::format("BindToHandler(BHID_Stream) 失败 (hr=0x{:08X})", hr));
    return fromParent;
}

// `child` must be relative to `folder`, and `folder` must be bound: unlike shellBindFolder, this
// does not test for null.
Result<IStream*> shellChildStream(IShellFolder* folder, const ITEMIDLIST* child) {
    IStream* stream = nullptr;
    const uint32_t hr =
        guardedCall(comSlot(folder, kSfBindToObject), folder, child, uintptr_t(0), &IID_IStream, &stream);
    if (hr != 0 || !stream) return fail(fmt::format("BindToObject(IStream) 失败 (hr=0x{:08X})", hr));
    return stream;
}

// `n` must fit in 32 bits, as it is narrowed to ULONG. A short read is a success, so callers loop
// until 0: with 65536-byte requests, a 66536-byte file may arrive as 65536, 1000 and then 0.
Result<size_t> shellStreamRead(IStream* stream, char* buf, size_t n) {
    ULONG got = 0;
    const uint32_t hr = guardedCall(comSlot(stream, kStreamRead), stream, buf, uintptr_t(ULONG(n)), &got);
    // S_FALSE: fewer bytes than asked, the stream's end reached.
    if (hr != S_OK && hr != S_FALSE) return fail("读取设备文件失败：" + win32HResultText(hr));
    return size_t(got);
}

std::string win32HResultText(uint32_t code) {
    wchar_t buf[512] = {};
    // Inserts are ignored because a message with placeholders such as %1 would need arguments that
    // are not given here.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                                   512, nullptr);
    // System messages usually end in a line break, which trim removes. With no message the code
    // itself is shown: 5 gives "(0x00000005)".
    std::string text = n ? trim(toUtf8(std::wstring_view(buf, n))) : std::string();
    if (text.empty()) return fmt::format("(0x{:08X})", code);
    return text;
}

}  // namespace tarvok
