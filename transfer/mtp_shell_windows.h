// The thin shell-namespace layer under every device operation: item identifier lists as owned
// values and as bytes, the device session (COM on the calling thread and the desktop folder),
// and the shell primitives. Every method of a shell or COM object is called inside the guarded
// call (base/guarded_call), one call at a time for the process, and its fault result counts as a
// failure like any other; objects are released through the guard as well.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/guarded_call.h"

namespace tarvok {

// ---- item identifier lists ----------------------------------------------------------------

struct PidlFree {
    void operator()(ITEMIDLIST* p) const { CoTaskMemFree(p); }
};
using UniquePidl = std::unique_ptr<ITEMIDLIST, PidlFree>;

// The list's bytes (its closing zero bytes included); empty when its size is outside 2..4096.
std::string pidlToBytes(const ITEMIDLIST* pidl);
// A list in COM task memory from bytes; none unless they are a well-formed list of 2..4096 bytes.
UniquePidl pidlFromBytes(std::string_view bytes);
// The absolute parent followed by the relative child; none when either is not valid or the
// result is longer than 4096 bytes.
UniquePidl pidlConcat(const ITEMIDLIST* parent, const ITEMIDLIST* child);

// ---- guarded COM pointers (ShellPtr, base/guarded_call) -----------------------------------

// A COM interface of `from` (QueryInterface through the guard), or none.
template <class T>
ShellPtr<T> shellQuery(IUnknown* from, const IID& iid) {
    ShellPtr<T> out;
    if (!from) return out;
    const uint32_t hr = guardedCall(comSlot(from, 0), from, &iid, out.put());
    if (hr != 0) out.detach();
    return out;
}

// ---- the session --------------------------------------------------------------------------

// Runs `work` with the desktop folder on the calling thread: COM is set up (multithreaded unless
// the thread already lives in an apartment, whose model is then kept) and balanced afterwards, so
// sessions nest. Error "SHGetDesktopFolder 失败 (hr=0x%08X)".
Status mtpShellSession(const std::function<Status(IShellFolder* desktop)>& work);

// ---- primitives ---------------------------------------------------------------------------

inline constexpr DWORD kEnumAll = SHCONTF_FOLDERS | SHCONTF_NONFOLDERS;  // 0x60
inline constexpr DWORD kEnumFolders = SHCONTF_FOLDERS;                   // 0x20
inline constexpr DWORD kNameInFolder = SHGDN_INFOLDER;                   // 1
inline constexpr DWORD kNameParsing = SHGDN_FORPARSING;                  // 0x8000

UniquePidl shellParsePidl(const std::string& name);
ShellPtr<IShellFolder> shellBindFolder(IShellFolder* from, const ITEMIDLIST* pidl);
ShellPtr<IEnumIDList> shellEnumPidl(IShellFolder* folder, DWORD flags);
UniquePidl shellNextChild(IEnumIDList* enumerator);
UniquePidl shellParseChild(IShellFolder* folder, const std::string& name);
uint32_t shellChildAttrs(IShellFolder* folder, const ITEMIDLIST* child);
std::string shellPidlDisplayName(IShellFolder* folder, const ITEMIDLIST* child, DWORD flags);

struct ItemDetails {
    int64_t size = 0;
    int64_t modified = 0;   // Unix seconds
    std::string extension;  // ".jpg"; empty when unknown
};
// Size, date and extension of a child, read through its folder's details (IShellFolder2); zero
// and empty values for what the folder does not answer.
ItemDetails shellFolderDetails(IShellFolder* folder, const ITEMIDLIST* child, bool withExtension);
// The same through a folder already asked for IShellFolder2; `withSizeDate` false reads the extension only.
ItemDetails shellFolderDetails2(IShellFolder2* folder, const ITEMIDLIST* child, bool withExtension, bool withSizeDate = true);
// The same for an absolute list: the item's property store first; where the shell gives none,
// the details of the item's parent folder (`parent` with the item's `child` identifier when the
// caller has the folder bound, else the folder bound afresh).
ItemDetails shellItemDetails(const ITEMIDLIST* abs, bool withExtension, IShellFolder* parent = nullptr,
                             const ITEMIDLIST* child = nullptr);

// The full name of a device item: a file's display name with its extension appended when the
// display name lacks it.
std::string mtpRealName(const std::string& display, bool folder, const std::string& extension);

// One enumerated child of a device folder: its identifier, in-folder display name, folder flag
// and full name, and for a file the details read on the way (size and date only when
// `withSizeDate`). An empty display name marks a child the folder would not name.
struct ChildInfo {
    UniquePidl child;
    std::string display;
    std::string name;
    bool isDir = false;
    ItemDetails details;
};
// The next child of `enumerator` (of `folder`; `folder2` is its IShellFolder2, or none) with what
// its folder says of it, or none at the end. The child's requests go to the folder in one guarded
// call, so that a folder of thousands of items does not pay for the guard at every request; a
// fault inside them leaves that child unnamed.
std::optional<ChildInfo> shellNextChildInfo(IEnumIDList* enumerator, IShellFolder* folder, IShellFolder2* folder2,
                                            bool withSizeDate);

// The read stream of an item: the shell item's stream handler, or, where the shell has none, the
// stream its parent folder binds for it. The caller owns the one reference.
Result<IStream*> shellItemStream(const ITEMIDLIST* abs);
// The read stream a folder binds for its child. The caller owns the one reference.
Result<IStream*> shellChildStream(IShellFolder* folder, const ITEMIDLIST* child);
// Reads up to `n` bytes of a stream into `buf`: how many (0 at its end), or the stream's error.
Result<size_t> shellStreamRead(IStream* stream, char* buf, size_t n);

// A shell item for an absolute list (SHCreateItemFromIDList through the guard).
Result<ShellPtr<IShellItem>> shellItemOf(const ITEMIDLIST* abs);

// The system's message of a result code, or "(0x%08X)" when it has none.
std::string win32HResultText(uint32_t code);

}  // namespace tarvok
