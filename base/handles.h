// RAII owners for Win32 handles, registry keys and COM interface pointers.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <ole2.h>

#include <utility>

namespace tarvok {

template <class H, class Traits>
class UniqueResource {
public:
    UniqueResource() = default;
    explicit UniqueResource(H h) : h_(h) {}
    ~UniqueResource() { reset(); }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& o) noexcept : h_(std::exchange(o.h_, Traits::invalid())) {}
    UniqueResource& operator=(UniqueResource&& o) noexcept {
        if (this != &o) reset(std::exchange(o.h_, Traits::invalid()));
        return *this;
    }
    void reset(H h = Traits::invalid()) {
        if (Traits::valid(h_)) Traits::close(h_);
        h_ = h;
    }
    H get() const { return h_; }
    H release() { return std::exchange(h_, Traits::invalid()); }
    H* put() {
        reset();
        return &h_;
    }
    // Closes now and tells whether the system closed it cleanly (closing a file written to is
    // where a late write failure shows); empty afterwards either way, and true when it was empty.
    bool close() { return !Traits::valid(h_) || Traits::close(release()); }
    explicit operator bool() const { return Traits::valid(h_); }

private:
    H h_ = Traits::invalid();
};

struct KernelHandleTraits {  // handles that are NULL when absent (events, mutexes, processes, threads)
    static HANDLE invalid() { return nullptr; }
    static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static bool close(HANDLE h) { return CloseHandle(h) != 0; }
};
struct FileHandleTraits {  // handles that are INVALID_HANDLE_VALUE when absent (files, pipes)
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static bool close(HANDLE h) { return CloseHandle(h) != 0; }
};
struct RegKeyTraits {
    static HKEY invalid() { return nullptr; }
    static bool valid(HKEY h) { return h != nullptr; }
    static bool close(HKEY h) { return RegCloseKey(h) == ERROR_SUCCESS; }
};
struct FindHandleTraits {
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static bool valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    static bool close(HANDLE h) { return FindClose(h) != 0; }
};
struct ChangeNotificationTraits {  // FindFirstChangeNotification's handles
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static bool valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    static bool close(HANDLE h) { return FindCloseChangeNotification(h) != 0; }
};
struct ModuleTraits {
    static HMODULE invalid() { return nullptr; }
    static bool valid(HMODULE h) { return h != nullptr; }
    static bool close(HMODULE h) { return FreeLibrary(h) != 0; }
};
struct IconTraits {
    static HICON invalid() { return nullptr; }
    static bool valid(HICON h) { return h != nullptr; }
    static bool close(HICON h) { return DestroyIcon(h) != 0; }
};
struct MenuTraits {
    static HMENU invalid() { return nullptr; }
    static bool valid(HMENU h) { return h != nullptr; }
    static bool close(HMENU h) { return DestroyMenu(h) != 0; }
};

template <class G>
struct GdiObjectTraits {  // bitmaps, brushes, pens, fonts
    static G invalid() { return nullptr; }
    static bool valid(G h) { return h != nullptr; }
    static bool close(G h) { return DeleteObject(h) != 0; }
};
struct MemoryDCTraits {  // CreateCompatibleDC's device contexts
    static HDC invalid() { return nullptr; }
    static bool valid(HDC h) { return h != nullptr; }
    static bool close(HDC h) { return DeleteDC(h) != 0; }
};

using UniqueHandle = UniqueResource<HANDLE, KernelHandleTraits>;
using UniqueFile = UniqueResource<HANDLE, FileHandleTraits>;
using UniqueHKey = UniqueResource<HKEY, RegKeyTraits>;
using UniqueFind = UniqueResource<HANDLE, FindHandleTraits>;
using UniqueChangeNotification = UniqueResource<HANDLE, ChangeNotificationTraits>;
using UniqueModule = UniqueResource<HMODULE, ModuleTraits>;
using UniqueIcon = UniqueResource<HICON, IconTraits>;
using UniqueMenu = UniqueResource<HMENU, MenuTraits>;
using UniqueBitmap = UniqueResource<HBITMAP, GdiObjectTraits<HBITMAP>>;
using UniqueBrush = UniqueResource<HBRUSH, GdiObjectTraits<HBRUSH>>;
using UniqueMemoryDC = UniqueResource<HDC, MemoryDCTraits>;

// A window's device context from GetDC (with no window, the screen's), released to the window.
class WindowDC {
public:
    explicit WindowDC(HWND window) : window_(window), dc_(GetDC(window)) {}
    ~WindowDC() {
        if (dc_) ReleaseDC(window_, dc_);
    }
    WindowDC(const WindowDC&) = delete;
    WindowDC& operator=(const WindowDC&) = delete;
    HDC get() const { return dc_; }
    explicit operator bool() const { return dc_ != nullptr; }

private:
    HWND window_;
    HDC dc_;
};

// Owner of one COM interface reference.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    static ComPtr attach(T* p) {
        ComPtr c;
        c.p_ = p;
        return c;
    }
    void reset() {
        if (p_) std::exchange(p_, nullptr)->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T** put() {
        reset();
        return &p_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    T* detach() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// Initialises COM on the calling thread for its lifetime (apartment-threaded unless told otherwise).
class ComApartment {
public:
    explicit ComApartment(DWORD model = COINIT_APARTMENTTHREADED) : hr_(CoInitializeEx(nullptr, model)) {}
    ~ComApartment() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    bool ok() const { return SUCCEEDED(hr_); }
    // COM is there: set up here, or the thread already lives in the other kind of apartment.
    bool usable() const { return ok() || hr_ == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return hr_; }

private:
    HRESULT hr_;
};

// Initialises OLE (and with it a single-threaded COM apartment) on the calling thread for its
// lifetime; undone at its end when it was set up.
class OleApartment {
public:
    OleApartment() : hr_(OleInitialize(nullptr)) {}
    ~OleApartment() {
        if (SUCCEEDED(hr_)) OleUninitialize();
    }
    OleApartment(const OleApartment&) = delete;
    OleApartment& operator=(const OleApartment&) = delete;
    bool ok() const { return SUCCEEDED(hr_); }
    HRESULT result() const { return hr_; }

private:
    HRESULT hr_;
};

}  // namespace tarvok
