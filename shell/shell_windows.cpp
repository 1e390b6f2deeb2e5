/*
 * Turns shell items, file types, stock icons and raw icon or bitmap handles into base64 PNG text,
 * where empty text means no picture was had. For a path, several sources are tried in turn until
 * one gives a picture of usable size; handles and pixels then pass through hiconToNRGBA and
 * bitmapToNRGBA before encoding. Calls that may run handlers of other programs go through
 * guardedCall, so a fault there counts as a failed source. The path routes need a ShellApartment
 * on the calling thread, and two counters shared by all threads remember whether the image factory
 * is worth asking.
 */
#include "shell/shell_windows.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <commoncontrols.h>

#include <algorithm>
#include <atomic>
#include <cwctype>

#include "base/handles.h"
#include "base/text.h"
#include "base/guarded_call.h"

namespace tarvok {

// Asked of SHGetImageList, so that the list handed to imageListIcon has the vtable its slot number
// relies on.
const IID kIIDImageList = {0x46EB5926, 0x582E, 0x4017, {0x9F, 0xDF, 0xE8, 0x99, 0x8D, 0xAA, 0x09, 0x50}};

namespace {

constexpr int kMinRoutePixels = 16;  // a smaller picture is a placeholder: the route failed

// SHGetFileInfoW through the guarded call: the shell runs the item's icon handlers (foreign code)
// inside it. False when it fails or a handler faults.
bool fileInfo(const wchar_t* pathOrList, DWORD attributes, SHFILEINFOW& info, UINT flags) {
    // Callers reuse one record for a second attempt, so nothing of the first may survive into it.
    info = {};
    const uint32_t r = guardedCall(&SHGetFileInfoW, pathOrList, uintptr_t(attributes), &info,
                                        uintptr_t(sizeof info), uintptr_t(flags));
    if (r == kGuardedFault) {
        const UniqueIcon partial(info.hIcon);  // what the faulting handler left there
        info = {};
        return false;
    }
    // For the index query the result is the image list's handle, of which the guard passes the
    // low half: non-zero for any real handle.
    return r != 0;
}

// Both sides must reach the minimum: 16x16 passes, while 256x1 and a missing picture fail.
bool bigEnough(const std::optional<NRGBA>& img) {
    return img && img->width >= kMinRoutePixels && img->height >= kMinRoutePixels;
}

std::string iconText(std::optional<NRGBA> img) {
    if (!bigEnough(img)) return {};
    return nrgbaToPNGBase64(normalizeIconCanvas(img));
}

std::optional<NRGBA> imageFactoryAnswer(const std::string& path, int side);

// Whether the image factory has ever given a real picture, and how many placeholders it gave
// before. A platform whose factory answers only placeholders (Wine's 1x1 image) is not asked
// again after a few of them: each question costs a shell item and a handler call.
std::atomic<bool> g_factoryGaveReal{false};
std::atomic<int> g_factoryPlaceholders{0};
constexpr int kFactoryTrials = 8;

// The image factory's picture of the item (slot 3 of IShellItemImageFactory: GetImage).
std::optional<NRGBA> imageFactoryImage(const std::string& path, int side) {
    // Both conditions are needed: one real picture keeps the factory in use for good, however many
    // placeholders follow.
    if (!g_factoryGaveReal.load() && g_factoryPlaceholders.load() >= kFactoryTrials) return std::nullopt;
    // No picture at all changes neither counter, so a path that cannot be opened does not count
    // against the factory. Only a picture under 16 pixels does, and after eight of those without a
    // real one the question is skipped.
    auto img = imageFactoryAnswer(path, side);
    if (bigEnough(img))
        g_factoryGaveReal = true;
    else if (img)
        ++g_factoryPlaceholders;
    return img;
}

std::optional<NRGBA> imageFactoryAnswer(const std::string& path, int side) {
    auto item = createShellItem(path, IID_IShellItemImageFactory);
    if (!item) return std::nullopt;
    ShellPtr<void> factory(*item);
    HBITMAP bitmap = nullptr;
    // A 64-bit call passes the 8-byte SIZE in one register, width in the low half and height in
    // the high half: side 48 gives 0x0000003000000030.
    const uintptr_t sizeWord = uintptr_t(uint32_t(side)) | (uintptr_t(uint32_t(side)) << 32);  // SIZE by value
    // ICONONLY keeps thumbnails of the content out; BIGGERSIZEOK lets the factory answer with a
    // larger picture than asked, so the result need not measure `side`.
    const uint32_t hr = guardedCall(comSlot(factory.get(), 3), factory.get(), sizeWord,
                                         uintptr_t(SIIGBF_BIGGERSIZEOK | SIIGBF_ICONONLY), &bitmap);
    factory.reset();
    if (hr != S_OK || !bitmap) return std::nullopt;
    // The factory hands over ownership of the bitmap, so it must be deleted here once its pixels
    // are copied.
    const UniqueBitmap owned(bitmap);
    return bitmapToNRGBA(owned.get());
}

// Picks the smallest list whose nominal size (16, 32, 48, 256) is not below the wanted side: 32
// takes LARGE, 33 takes EXTRALARGE and 49 already takes JUMBO.
int imageListFor(int side) {
    if (side > 48) return SHIL_JUMBO;
    if (side > 32) return SHIL_EXTRALARGE;
    if (side > 16) return SHIL_LARGE;
    return SHIL_SMALL;
}

// Names such as "::{...}" or "Shell:..." are no file system paths, so callers parse them to a PIDL
// and do not look for a file.
bool isClassOrShellPath(const std::wstring& w) {
    return w.starts_with(L"::") || (w.size() >= 6 && _wcsnicmp(w.c_str(), L"shell:", 6) == 0);
}

// The item's index in the system image list; -1 when the shell knows none.
int systemImageIndex(const std::wstring& wpath) {
    SHFILEINFOW info{};
    if (!isClassOrShellPath(wpath)) {
        // Index 0 is a valid icon, hence the separate failure value -1. A plain path that fails
        // here still gets the PIDL attempt below.
        if (fileInfo(wpath.c_str(), 0, info, SHGFI_SYSICONINDEX) && info.iIcon >= 0) return info.iIcon;
    }
    PIDLIST_ABSOLUTE pidl = nullptr;
    if (FAILED(SHParseDisplayName(wpath.c_str(), nullptr, &pidl, 0, nullptr)) || !pidl) return -1;
    // With SHGFI_PIDL the first argument is read as an item id list and not as text, which is why
    // the cast is right.
    const bool ok = fileInfo(reinterpret_cast<LPCWSTR>(pidl), 0, info, SHGFI_SYSICONINDEX | SHGFI_PIDL);
    CoTaskMemFree(pidl);
    return ok ? info.iIcon : -1;
}

std::optional<NRGBA> systemImageListImage(const std::string& path, int side) {
    const std::wstring w = toWide(path);
    const int index = systemImageIndex(w);
    if (index < 0) return std::nullopt;
    ShellPtr<IUnknown> list;
    if (FAILED(SHGetImageList(imageListFor(side), kIIDImageList, list.put())) || !list) return std::nullopt;
    // The list makes a new icon for the caller, so it stays valid after the list is released and
    // must be destroyed here.
    UniqueIcon icon(imageListIcon(list.get(), index, ILD_TRANSPARENT));
    list.reset();
    if (!icon) return std::nullopt;
    return hiconToNRGBA(icon.get());
}

// Icon `index` of a file's own icon resources at the size (programs, modules, icon files; a
// negative index names a resource number).
bool endsWithNoCase(const std::wstring& s, const wchar_t* tail);

// Asks the file itself and not the shell, so no icon handler runs. Paths that cannot hold icon
// resources are refused before the file is touched.
std::optional<NRGBA> ownIconResource(const std::wstring& w, int index, int side) {
    if (isClassOrShellPath(w) || !mayHoldIconResources(w)) return std::nullopt;
    const DWORD attrs = GetFileAttributesW(w.c_str());
    // A folder may be named "tools.exe" and pass the extension test, so directories are ruled out
    // here.
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    HICON icon = nullptr;
    UINT id = 0;
    const UINT n = PrivateExtractIconsW(w.c_str(), index, side, side, &icon, &id, 1, 0);
    // 0 means no icon was extracted and 0xFFFFFFFF that the file was not found; both leave nothing
    // to destroy.
    if (n == 0 || n == 0xFFFFFFFF || !icon) return std::nullopt;
    UniqueIcon owned(icon);
    return hiconToNRGBA(icon);
}

bool endsWithNoCase(const std::wstring& s, const wchar_t* tail) {
    const size_t n = wcslen(tail);
    return s.size() >= n && _wcsicmp(s.c_str() + s.size() - n, tail) == 0;
}

// A shortcut's icon: the icon location it names, else its target's own icon resources.
std::optional<NRGBA> shortcutImage(const std::wstring& w, int side) {
    if (!endsWithNoCase(w, L".lnk")) return std::nullopt;
    // Declared before the COM pointers so that it is destroyed after them: they must be released
    // while COM is still initialised.
    const ShellApartment apartment;
    ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.putVoid())))
        return std::nullopt;
    ComPtr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.putVoid())) || FAILED(file->Load(w.c_str(), STGM_READ)))
        return std::nullopt;
    wchar_t buf[MAX_PATH] = {};
    int index = 0;
    if (SUCCEEDED(link->GetIconLocation(buf, MAX_PATH, &index)) && buf[0]) {
        // The stored location may contain variables such as %SystemRoot%, which the file functions
        // would not expand.
        wchar_t expanded[MAX_PATH] = {};
        const std::wstring where = ExpandEnvironmentStringsW(buf, expanded, MAX_PATH) ? expanded : buf;
        if (auto img = ownIconResource(where, index, side)) return img;
    }
    // Also reached when a location was named but gave no icon. The target's first icon is used,
    // since the index belonged to the other file.
    if (SUCCEEDED(link->GetPath(buf, MAX_PATH, nullptr, 0)) && buf[0] && !endsWithNoCase(buf, L".lnk"))
        return ownIconResource(buf, 0, side);
    return std::nullopt;
}

UINT kindAttributes(int stockId) { return stockId == kStockFolder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL; }

// The shell file information's icon of a kind of item, for stock icons the system has no picture of.
std::string kindIconBase64(int stockId) {
    // Any other stock id has no file or folder kind to stand in for it, so it ends without a
    // picture.
    if (stockId != kStockFolder && stockId != kStockDocument) return {};
    SHFILEINFOW info{};
    const wchar_t* name = stockId == kStockFolder ? L"cv_folder" : L"cv_newicon";
    // With USEFILEATTRIBUTES the shell judges by name and attributes alone, so neither of these
    // names has to exist on disk.
    if (!fileInfo(name, kindAttributes(stockId), info, SHGFI_ICON | SHGFI_USEFILEATTRIBUTES) || !info.hIcon)
        return {};
    UniqueIcon icon(info.hIcon);
    return hiconToPNGBase64(icon.get());
}

// Either both pointers are set or both are null; a null `initialize` means the runtime is not
// available and is not started.
struct RuntimeCalls {
    HRESULT(WINAPI* initialize)(int) = nullptr;
    void(WINAPI* uninitialize)() = nullptr;
};

const RuntimeCalls& runtimeCalls() {
    // Looked up once, at the first use, and shared by all threads; the module is never freed, so
    // the pointers stay valid.
    static const RuntimeCalls calls = [] {
        RuntimeCalls out;
        HMODULE combase = GetModuleHandleW(L"combase.dll");
        if (!combase) combase = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!combase) return out;
        out.initialize = reinterpret_cast<decltype(out.initialize)>(GetProcAddress(combase, "RoInitialize"));
        out.uninitialize = reinterpret_cast<decltype(out.uninitialize)>(GetProcAddress(combase, "RoUninitialize"));
        // An initialise without its matching uninitialise could not be balanced, so half a pair is
        // dropped.
        if (!out.initialize || !out.uninitialize) out = {};
        return out;
    }();
    return calls;
}

}  // namespace

// Judges by the extension alone, in any letter case, without opening the file; a true answer does
// not promise that an icon is there.
bool mayHoldIconResources(const std::wstring& w) {
    for (const wchar_t* ext : {L".exe", L".dll", L".ico", L".cpl", L".scr", L".ocx", L".icl", L".mun", L".sys", L".drv"})
        if (endsWithNoCase(w, ext)) return true;
    return false;
}

// RPC_E_CHANGED_MODE says the thread is already multithreaded, so the runtime is started in that
// mode too; asking for single-threaded would fail. The choice reads com_, which must therefore be
// declared before runtime_ in the class.
ShellApartment::ShellApartment()
    : com_(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE),
      runtime_(runtimeCalls().initialize
                   ? runtimeCalls().initialize(com_.result() == RPC_E_CHANGED_MODE ? 1 /* multithreaded */ : 0 /* single-threaded */)
                   : E_NOTIMPL) {}

// Only a successful start is undone, including the one that found the runtime already running.
// This body runs before com_ is destroyed, so the two end in reverse order.
ShellApartment::~ShellApartment() {
    if (SUCCEEDED(runtime_)) runtimeCalls().uninitialize();
}

Result<void*> createShellItem(const std::string& name, const IID& iid) {
    // The wide name is passed as a C string, so an embedded null would silently cut it and open a
    // different item.
    if (name.find('\0') != std::string::npos) return fail("路径中含有空字符");
    const std::wstring w = toWide(name);
    ComPtr<IUnknown> item;  // of the interface asked for
    const HRESULT hr = SHCreateItemFromParsingName(w.c_str(), nullptr, iid, item.putVoid());
    if (hr != S_OK || !item) {
        char buf[64];
        snprintf(buf, sizeof buf, "(hr=0x%08X)", unsigned(hr));
        return fail(std::string("SHCreateItemFromParsingName 失败 ") + buf);
    }
    // The reference passes to the caller, who must release it; the pointer is of the interface
    // `iid` names, not necessarily plain IUnknown.
    return static_cast<void*>(item.detach());
}

std::string getShellIconBase64(const std::string& path, int size) {
    const ShellApartment apartment;  // one for every route
    // Requests outside 32 to 256 are moved to the nearer end: 16 is drawn at 32, and 512 at 256.
    const int side = std::clamp(size, 32, 256);
    if (auto img = imageFactoryImage(path, side); bigEnough(img)) return iconText(std::move(img));
    // Where the factory has no real picture (Wine draws programs and shortcuts with generic icons
    // in its image list), a file's own icon resources and a shortcut's icon come first.
    const std::wstring w = toWide(path);
    if (auto img = ownIconResource(w, 0, side); bigEnough(img)) return iconText(std::move(img));
    if (auto img = shortcutImage(w, side); bigEnough(img)) return iconText(std::move(img));
    // Last because it answers for nearly every item, often with a generic icon that would hide the
    // better sources above.
    if (auto img = systemImageListImage(path, side); bigEnough(img)) return iconText(std::move(img));
    return {};
}

// Tries the wanted size, then 48, then 32, stopping at the first picture: 256 goes 256, 48, 32,
// while 48 goes 48, 32. The final plain shell query runs only if `gate` agrees; an empty `gate`
// counts as agreement.
std::string extractShellIconOpt(const std::string& path, int size, const std::function<bool()>& gate) {
    const ShellApartment apartment;  // one for the whole chain
    std::string icon = getShellIconBase64(path, size);
    for (int fallback : {48, 32}) {
        if (!icon.empty()) break;
        if (fallback != size) icon = getShellIconBase64(path, fallback);
    }
    if (!icon.empty()) return icon;
    if (gate && !gate()) return {};
    return shGetFileInfoIconBase64(path);
}

// True for files written within the last 120 seconds; folders and paths whose attributes cannot be
// read give false.
bool isFreshlyWrittenFile(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    FILETIME nowFt;
    GetSystemTimeAsFileTime(&nowFt);
    const auto ticks = [](FILETIME t) { return int64_t(ULARGE_INTEGER{{t.dwLowDateTime, t.dwHighDateTime}}.QuadPart); };
    // File times count 100 ns steps, so the limit is 1,200,000,000 ticks. The signed difference
    // turns negative for a write time ahead of the clock, which thus counts as fresh.
    return ticks(nowFt) - ticks(data.ftLastWriteTime) < int64_t(120) * 10'000'000;
}

// The caller owns the returned icon and must destroy it. Null means that neither the path nor its
// parsed PIDL gave one.
HICON shGetFileInfoHICON(const std::string& path) {
    if (path.find('\0') != std::string::npos) return nullptr;
    const std::wstring w = toWide(path);
    SHFILEINFOW info{};
    if (!isClassOrShellPath(w)) {
        if (fileInfo(w.c_str(), 0, info, SHGFI_ICON) && info.hIcon) return info.hIcon;
    }
    const ShellApartment apartment;
    PIDLIST_ABSOLUTE pidl = nullptr;
    if (FAILED(SHParseDisplayName(w.c_str(), nullptr, &pidl, 0, nullptr)) || !pidl) return nullptr;
    fileInfo(reinterpret_cast<LPCWSTR>(pidl), 0, info, SHGFI_ICON | SHGFI_PIDL);
    CoTaskMemFree(pidl);
    // Needs no check of the call's result: fileInfo clears the record first and again after a
    // fault, so the handle is null unless one was filled in.
    return info.hIcon;
}

std::string shGetFileInfoIconBase64(const std::string& path) {
    UniqueIcon icon(shGetFileInfoHICON(path));
    return icon ? hiconToIconPNG(icon.get()) : std::string();
}

// Accepts the extension with or without its dot: "TXT" becomes ".txt" and is asked for as
// "cv_newicon.txt", a file that need not exist. Blank input gives no icon.
std::string fileTypeIconBase64(const std::string& ext) {
    std::string e = trim(ext);
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (e.empty()) return {};
    if (e[0] != '.') e.insert(e.begin(), '.');
    const std::wstring name = L"cv_newicon" + toWide(e);
    SHFILEINFOW info{};
    if (!fileInfo(name.c_str(), FILE_ATTRIBUTE_NORMAL, info, SHGFI_ICON | SHGFI_USEFILEATTRIBUTES) || !info.hIcon)
        return {};
    UniqueIcon icon(info.hIcon);
    return hiconToPNGBase64(icon.get());
}

std::string stockIconBase64(int id) {
    SHSTOCKICONINFO info{};
    // The shell checks this size and refuses the call when it is not set.
    info.cbSize = sizeof info;
    if (SHGetStockIconInfo(SHSTOCKICONID(id), SHGSI_ICON | SHGSI_SHELLICONSIZE, &info) == S_OK && info.hIcon) {
        UniqueIcon icon(info.hIcon);
        std::string text = hiconToPNGBase64(icon.get());
        if (!text.empty()) return text;
    }
    // Reached both when the system has no such icon and when the one it gave could not be encoded.
    return kindIconBase64(id);
}

std::string stockIconBase64At(int id, int size) {
    // Above 32 the size no longer matters: 33 and 256 both take the jumbo list's picture. Failure
    // there is left empty for stockIconLarge to handle.
    if (size <= 32) return stockIconBase64(id);
    SHSTOCKICONINFO info{};
    info.cbSize = sizeof info;
    if (SHGetStockIconInfo(SHSTOCKICONID(id), SHGSI_SYSICONINDEX, &info) != S_OK) return {};
    ShellPtr<IUnknown> list;
    if (FAILED(SHGetImageList(SHIL_JUMBO, kIIDImageList, list.put())) || !list) return {};
    UniqueIcon icon(imageListIcon(list.get(), info.iSysImageIndex, ILD_NORMAL));
    list.reset();
    return icon ? hiconToPNGBase64(icon.get()) : std::string();
}

// Prefers the large picture but settles for the ordinary one, so a caller gets an icon of another
// size sooner than none.
std::string stockIconLarge(int id, int size) {
    std::string text = stockIconBase64At(id, size);
    return text.empty() ? stockIconBase64(id) : text;
}

HICON imageListIcon(IUnknown* imageList, int index, unsigned flags) {
    if (!imageList) return nullptr;
    UniqueIcon icon;
    // Slot 10 of IImageList: GetIcon(index, flags, out icon).
    const uint32_t hr = guardedCall(comSlot(imageList, 10), imageList, uintptr_t(uint32_t(index)), uintptr_t(flags), icon.put());
    if (hr == kGuardedFault) icon.release();  // a faulting call's value is not destroyed
    // The caller owns the icon. On an ordinary failure the wrapper still destroys whatever the
    // call may have stored.
    return hr == 0 ? icon.release() : nullptr;
}

// Takes a bitmap or an icon handle and leaves it to the caller to destroy.
std::string hiconToPNGBase64(HANDLE handle) {
    if (!handle) return {};
    BITMAP bm{};
    // GetObjectW fills a BITMAP only for a bitmap handle; for an icon it fails, which sends the
    // handle to the icon route at the end.
    if (GetObjectW(handle, sizeof bm, &bm) == sizeof bm && bm.bmWidth > 0 && bm.bmHeight > 0) {
        const WindowDC screen(nullptr);
        const UniqueMemoryDC src(CreateCompatibleDC(screen.get())), dst(CreateCompatibleDC(screen.get()));
        const UniqueBitmap copy(screen ? CreateCompatibleBitmap(screen.get(), bm.bmWidth, bm.bmHeight) : nullptr);
        std::string text;
        if (src && dst && copy) {
            HGDIOBJ oldSrc = SelectObject(src.get(), handle);
            HGDIOBJ oldDst = SelectObject(dst.get(), copy.get());
            BitBlt(dst.get(), 0, 0, bm.bmWidth, bm.bmHeight, src.get(), 0, 0, SRCCOPY);
            // The old objects go back before the copy is read, because GetDIBits needs a bitmap
            // that is not selected into a device context, and a selected one cannot be deleted.
            SelectObject(src.get(), oldSrc);
            SelectObject(dst.get(), oldDst);
            text = bitmapToPNGBase64(copy.get());
        }
        return text;
    }
    return hiconToIconPNG(static_cast<HICON>(handle));
}

std::optional<NRGBA> hiconToNRGBA(HICON icon) {
    ICONINFO ii{};
    if (!icon || !GetIconInfo(icon, &ii)) return std::nullopt;
    // GetIconInfo creates both bitmaps anew for the caller, so they are deleted here on every path
    // while the icon itself is left alone.
    const UniqueBitmap colour(ii.hbmColor), mask(ii.hbmMask);
    // A black-and-white icon has only a mask bitmap and yields no picture here.
    if (!ii.hbmColor) return std::nullopt;
    auto img = bitmapToNRGBA(ii.hbmColor);
    if (!img) return img;
    bool anyAlpha = false;
    // Alpha is every fourth byte, from index 3. One non-zero value is enough to trust the channel;
    // all zero would make the whole icon invisible.
    for (size_t i = 3; i < img->pix.size() && !anyAlpha; i += 4) anyAlpha = img->pix[i] != 0;
    if (!anyAlpha && ii.hbmMask) {
        // An icon without an alpha channel: its AND mask says which pixels show (0 shows).
        if (auto m = bitmapToNRGBA(ii.hbmMask); m && m->width == img->width && m->height >= img->height) {
            for (int y = 0; y < img->height; ++y)
                for (int x = 0; x < img->width; ++x) img->at(x, y)[3] = m->at(x, y)[0] ? 0 : 255;
        }
    }
    return img;
}

std::string hiconToIconPNG(HICON icon) {
    auto img = hiconToNRGBA(icon);
    if (!img) return {};
    return nrgbaToPNGBase64(normalizeIconCanvas(img));
}

std::optional<NRGBA> bitmapToNRGBA(HBITMAP bitmap) {
    BITMAP bm{};
    if (!bitmap || GetObjectW(bitmap, sizeof bm, &bm) == 0 || bm.bmWidth <= 0 || bm.bmHeight <= 0) return std::nullopt;
    const WindowDC screen(nullptr);
    if (!screen) return std::nullopt;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = bm.bmWidth;
    // A negative height asks for rows from the top down, so that row 0 of the buffer is the
    // picture's top row.
    bi.bmiHeader.biHeight = -bm.bmHeight;
    bi.bmiHeader.biPlanes = 1;
    // At 32 bits a row needs no padding (3 pixels take 12 bytes), so the rows fill the pixel
    // buffer without gaps.
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    NRGBA img(bm.bmWidth, bm.bmHeight);
    const int lines = GetDIBits(screen.get(), bitmap, 0, UINT(bm.bmHeight), img.pix.data(), &bi, DIB_RGB_COLORS);
    if (lines <= 0) return std::nullopt;
    // Alpha stays as delivered, which is zero throughout for bitmaps without it; hiconToNRGBA
    // relies on seeing that.
    for (size_t i = 0; i + 3 < img.pix.size(); i += 4) std::swap(img.pix[i], img.pix[i + 2]);  // BGRA -> RGBA
    return img;
}

std::string bitmapToPNGBase64(HBITMAP bitmap) { return nrgbaToPNGBase64(bitmapToNRGBA(bitmap)); }

}  // namespace tarvok
