// Shell icons turned into the one icon form the page receives: a square PNG as bare standard
// Base64 ("" for no icon). Holds the apartment set-up every shell call makes first, shell items,
// the native icon routes (the item's image factory, the system image list, the program file's own
// icon resources, the shell's file information, file types without a file, stock icons), the
// conversion of icon and bitmap handles to pixel images, and the extraction chain the icon caches
// run for one path. Nothing here caches or locks; any thread may call it. Every handle obtained
// here is released here; a handle passed in stays the caller's. Calls into icon handlers that are
// not ours (image lists, image factories and their releases) go through the guarded call.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/handles.h"
#include "shell/icon_image.h"

struct IUnknown;

namespace tarvok {

// Stock icon identifiers the program uses.
inline constexpr int kStockDocument = 0;      // a document without association
inline constexpr int kStockFolder = 3;        // a folder
inline constexpr int kStockNetworkDrive = 9;  // a network drive

// The apartment every shell call runs in, for the object's life on the calling thread:
// single-threaded COM, and the runtime in the same kind of apartment (a thread already in the
// multithreaded apartment stays there, and the runtime joins it). Undone at its end as far as
// this object set it up, so apartments nest; what was taken inside is released before it ends.
class ShellApartment {
public:
    ShellApartment();
    ~ShellApartment();
    ShellApartment(const ShellApartment&) = delete;
    ShellApartment& operator=(const ShellApartment&) = delete;

private:
    ComApartment com_;
    HRESULT runtime_;
};
// A shell item for a parsing name; the caller releases it, inside the apartment it was made in.
Result<void*> createShellItem(const std::string& name, const IID& iid);

// Whether the path names a file of a type that carries icon resources of its own (programs,
// modules, icon files), whose icon is then read from the file itself.
bool mayHoldIconResources(const std::wstring& path);

// The shell's icon of an item at about `size` pixels (clamped to 32..256), normalised. Routes in
// order, each one failing when it gives no picture or one smaller than 16 px: the item's image
// factory, the file's own icon resources, a shortcut's icon location or target, the system image
// list.
std::string getShellIconBase64(const std::string& path, int size);
// The extraction chain for one path: the requested size, then 48 and 32, then (when the gate
// allows; no gate allows) the shell file information's icon.
std::string extractShellIconOpt(const std::string& path, int size, const std::function<bool()>& gate = {});
// A file (not a folder) last written less than 120 seconds ago.
bool isFreshlyWrittenFile(const std::string& path);

// The shell file information's large icon; the caller destroys it. Class and "shell:" paths go
// through their parsed item identifier list.
HICON shGetFileInfoHICON(const std::string& path);
std::string shGetFileInfoIconBase64(const std::string& path);
// The large icon of a file type ("txt", ".TXT", " txt " alike) from the registry alone.
std::string fileTypeIconBase64(const std::string& ext);

// Stock icons at the shell's size, at a size (above 32 px from the 256-pixel list), and the
// latter with the former as fallback. Where the system has no stock picture (Wine's are empty),
// folders and documents take the shell file information's icon of that kind.
std::string stockIconBase64(int id);
std::string stockIconBase64At(int id, int size);
std::string stockIconLarge(int id, int size);

// Icon or bitmap handle to icon text; the caller keeps the handle. A bitmap is copied unchanged,
// an icon goes through `hiconToIconPNG`.
std::string hiconToPNGBase64(HANDLE handle);
// An icon's colour bitmap, normalised; a monochrome icon gives "". A colour bitmap without any
// alpha takes its transparency from the icon's mask.
std::string hiconToIconPNG(HICON icon);
std::optional<NRGBA> hiconToNRGBA(HICON icon);
// A 32-bit top-down copy of a bitmap's pixels, alpha taken as it is.
std::optional<NRGBA> bitmapToNRGBA(HBITMAP bitmap);
std::string bitmapToPNGBase64(HBITMAP bitmap);

// The system image list's interface identifier (MinGW's libraries do not carry it).
extern const IID kIIDImageList;

// The icon at `index` of an image list (an IImageList), through the guarded call; the caller
// destroys it. A handler that faults or fails gives nullptr.
HICON imageListIcon(IUnknown* imageList, int index, unsigned flags);

}  // namespace tarvok
