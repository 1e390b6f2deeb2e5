/*
 * Obtains the shell's context menu object for a path and runs a caller's callback on it in the
 * menu thread behind sta_. Three routes are tried in order: the item's parent folder with the
 * desktop as fallback, the shell item's own handler, and a walk through the folders segment by
 * segment, which is time-limited when requested from another thread. The object is released as
 * soon as the callback returns. Shell methods are mostly called by slot number through a guard,
 * whose kGuardedFault result is reported apart from ordinary error codes. The native menu and the
 * share dialog are built on the same thread.
 */
#include "menus/shellmenu_windows.h"

#include <chrono>
#include <condition_variable>
#include <cstring>

#include <fmt/format.h>

#include "base/diag_windows.h"
#include "base/guarded_call.h"
#include "base/paths.h"
#include "base/text.h"
#include "menus/owner_window_windows.h"
#include "shell/shell_windows.h"

namespace tarvok {

namespace {

constexpr UINT kLastCommandId = 0x7fff;
// Limit on how far the classic walk reads into an ID list, so a damaged list cannot lead it on
// endlessly.
constexpr size_t kMaxPidlBytes = 4096;
// Covers the wait in the queue and the walk, but not the callback that follows.
constexpr auto kClassicBound = std::chrono::seconds(8);
constexpr auto kHandlerRetryPause = std::chrono::milliseconds(150);
// A menu that closes without a choice sooner than this counts as never having been usable.
constexpr auto kMenuMinOpen = std::chrono::milliseconds(300);

// Method slots of the shell interfaces called through the guard.
constexpr size_t kFolderBindToObject = 5, kFolderGetUIObjectOf = 10;
// Slots 0 to 2 belong to IUnknown, so an interface's own methods start at 3. A wrong number would
// call another method with unsuitable arguments.
constexpr size_t kItemBindToHandler = 3;
// IContextMenu2 and IContextMenu3 each append one method to their base, so slots 6 and 7 exist
// only on objects obtained for those interfaces.
constexpr size_t kMenuQuery = 3, kMenuInvoke = 4, kMenuCommandString = 5, kMenu2HandleMsg = 6, kMenu3HandleMsg2 = 7;

// The share interface the shell item is asked for (its first own method shows the dialog).
constexpr GUID kIIDShareUI = {0xE6BFDD27, 0xCDCE, 0x4EF0, {0x95, 0xF3, 0x77, 0xAA, 0xEA, 0x0E, 0xEB, 0x8C}};

std::string failed(const char* what, uint32_t hr) { return fmt::format("{} 失败 (hr=0x{:08X})", what, hr); }
std::string faulted(const char* what) { return fmt::format("{} 异常（受限环境）", what); }

// The shell allocates ID lists with the COM task allocator, so they must be freed with it too.
struct CoTaskFree {
    void operator()(void* p) const { CoTaskMemFree(p); }
};
using ShellPidl = std::unique_ptr<ITEMIDLIST, CoTaskFree>;

// GetUIObjectOf(owner none, one child) for IContextMenu.
Result<ShellPtr<IContextMenu>> uiObjectOf(void* folder, const ITEMIDLIST* child) {
    // GetUIObjectOf takes an array of children, each relative to `folder`; here it holds one.
    const ITEMIDLIST* children[1] = {child};
    ShellPtr<IContextMenu> out;
    const uint32_t hr = guardedCall(comSlot(folder, kFolderGetUIObjectOf), folder, uintptr_t(0), uintptr_t(1), children,
                                    &IID_IContextMenu, uintptr_t(0), out.put());
    // After a fault the output pointer may be only half written, so it is dropped without a
    // Release call.
    if (hr == kGuardedFault) {
        out.detach();
        return fail(faulted("GetUIObjectOf"));
    }
    if (hr != 0 || !out) return fail(failed("GetUIObjectOf", hr));
    return out;
}

Result<ShellPtr<void>> desktopFolder() {
    ShellPtr<void> desktop;
    const HRESULT hr = SHGetDesktopFolder(reinterpret_cast<IShellFolder**>(desktop.put()));
    if (hr != S_OK || !desktop) return fail(failed("SHGetDesktopFolder", uint32_t(hr)));
    return desktop;
}

Result<ShellPtr<IContextMenu>> menuFromParentFolder(const ITEMIDLIST* list) {
    ShellPtr<void> folder;
    // Points into `list` and is not freed separately; `list` must stay alive until uiObjectOf
    // returns.
    const ITEMIDLIST* last = nullptr;
    const uint32_t hr = guardedCall(&SHBindToParent, list, &IID_IShellFolder, folder.put(), &last);
    if (hr == kGuardedFault) return fail(faulted("SHBindToParent"));
    if (hr != 0 || !folder || !last) return fail(failed("SHBindToParent", hr));
    return uiObjectOf(folder.get(), last);
}

// An absolute ID list is relative to the desktop, so the whole list can be passed as a single
// child of it.
Result<ShellPtr<IContextMenu>> menuFromDesktop(const ITEMIDLIST* list) {
    auto desktop = desktopFolder();
    if (!desktop) return fail(desktop.error());
    return uiObjectOf(desktop->get(), list);
}

// Takes the object by value, so it is released on return and the callback must not keep the
// pointer. An empty callback counts as success.
Status useAndRelease(ShellPtr<IContextMenu> menu, const ContextMenuUse& use) {
    return use ? use(menu.get()) : Status{};
}

std::string combinedError(const Error& handler, const Error& classic) {
    return fmt::format("系统菜单获取失败：主路径 {}；回退 {}", handler.message(), classic.message());
}

// A window of the menu thread that owns the native menu and hands the menu messages that fill
// submenus and draw items to the object.
class MenuOwnerWindow {
public:
    explicit MenuOwnerWindow(IContextMenu* menu) {
        // Registered once per process. If that fails the atom is 0, no window is created, and
        // showNative sees a null hwnd().
        static const ATOM atom = [] {
            WNDCLASSEXW wc{sizeof wc};
            wc.lpfnWndProc = &MenuOwnerWindow::proc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"TarvokShellMenuOwner";
            return RegisterClassExW(&wc);
        }();
        // Slot 0 is QueryInterface. IContextMenu3 is preferred because its message method can
        // return a result; IContextMenu2 is asked for only without it.
        guardedCall(comSlot(menu, 0), menu, &IID_IContextMenu3, menu3_.put());
        if (!menu3_.get()) guardedCall(comSlot(menu, 0), menu, &IID_IContextMenu2, menu2_.put());
        hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, reinterpret_cast<LPCWSTR>(uintptr_t(atom)), L"", WS_POPUP, 0, 0, 0, 0,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        // Set after creation, so messages sent during CreateWindowExW find no object and take the
        // default handling.
        if (hwnd_) SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    // DestroyWindow works only on the thread that created the window, so the object must live and
    // die on the menu thread. The interfaces are released after the window is gone.
    ~MenuOwnerWindow() {
        if (hwnd_) DestroyWindow(hwnd_);
    }
    HWND hwnd() const { return hwnd_; }

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        auto* self = reinterpret_cast<MenuOwnerWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && (msg == WM_INITMENUPOPUP || msg == WM_DRAWITEM || msg == WM_MEASUREITEM || msg == WM_MENUCHAR)) {
            if (void* m3 = self->menu3_.get()) {
                LRESULT result = 0;
                // If the object does not handle the message, the default window procedure answers
                // it.
                if (guardedCall(comSlot(m3, kMenu3HandleMsg2), m3, msg, wp, lp, &result) == 0) return result;
            } else if (void* m2 = self->menu2_.get()) {
                // This older method has no result parameter, so the reply is fixed by message: 0
                // for WM_INITMENUPOPUP, TRUE for the rest.
                guardedCall(comSlot(m2, kMenu2HandleMsg), m2, msg, wp, lp);
                return msg == WM_INITMENUPOPUP ? 0 : TRUE;
            }
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    ShellPtr<void> menu2_, menu3_;
    HWND hwnd_ = nullptr;
};

}  // namespace

SystemContextMenus::SystemContextMenus(std::function<HWND()> mainWindow) : mainWindow_(std::move(mainWindow)) {}

HWND SystemContextMenus::ownerWindow() const { return ownerWindowOf(mainWindow_); }

void SystemContextMenus::stop() { sta_.shutdown(); }

// On success the HRESULT carries an offset derived from the largest command id used, so a nonzero
// value is not in itself a failure.
uint32_t guardedQueryContextMenu(IContextMenu* menu, HMENU popup, UINT position, UINT first, UINT last, UINT flags) {
    return guardedCall(comSlot(menu, kMenuQuery), menu, popup, position, first, last, flags);
}

// Also takes the longer CMINVOKECOMMANDINFOEX through a cast; its cbSize tells the handler which
// one it got.
uint32_t guardedInvokeCommand(IContextMenu* menu, CMINVOKECOMMANDINFO* info) {
    return guardedCall(comSlot(menu, kMenuInvoke), menu, info);
}

uint32_t guardedGetCommandString(IContextMenu* menu, UINT_PTR id, UINT type, char* buffer, UINT size) {
    return guardedCall(comSlot(menu, kMenuCommandString), menu, id, type, uintptr_t(0), buffer, size);
}

// Turns the path into a shell item and then an absolute ID list, from which the parent folder is
// asked first and the desktop second. Forward slashes are replaced first, because shell parsing
// expects backslashes.
Result<ShellPtr<IContextMenu>> shellFolderFlatContextMenu(const std::string& raw) {
    std::string path = trim(raw);
    std::replace(path.begin(), path.end(), '/', '\\');
    if (path.empty()) return fail("空路径");
    auto created = createShellItem(path, IID_IShellItem);
    if (!created) return fail(created.error());
    const ShellPtr<void> item(*created);
    ITEMIDLIST* raw_list = nullptr;
    const uint32_t hr = guardedCall(&SHGetIDListFromObject, item.get(), &raw_list);
    // Wrapped before the checks, so each return below frees the list.
    ShellPidl list(raw_list);
    if (hr == kGuardedFault) return fail(faulted("SHGetIDListFromObject"));
    if (hr != 0 || !list) return fail(failed("SHGetIDListFromObject", hr));
    auto fromParent = menuFromParentFolder(list.get());
    if (fromParent) return fromParent;
    // The parent's error is only logged; if the desktop fails as well, the caller gets the
    // desktop's error.
    cmdDiag(fmt::format("  [ctx] 父文件夹取菜单失败，回退桌面扁平 path={} err={}", baseName(path), fromParent.error().message()));
    return menuFromDesktop(list.get());
}

// Makes up to three attempts, each with a new shell item, pausing before the second and third for
// 300 ms in total. Only the error of the last attempt is returned.
Result<ShellPtr<IContextMenu>> itemHandlerContextMenu(const std::string& path) {
    Error last("BindToHandler 失败");
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) Sleep(DWORD(kHandlerRetryPause.count()));
        auto created = createShellItem(path, IID_IShellItem);
        if (!created) {
            last = created.error();
            continue;
        }
        ShellPtr<IContextMenu> out;
        uint32_t hr;
        {
            // The item lives only in this block: it is released before the menu object is returned
            // or the next pause begins.
            const ShellPtr<void> item(*created);
            hr = guardedCall(comSlot(item.get(), kItemBindToHandler), item.get(), uintptr_t(0), &BHID_SFUIObject,
                             &IID_IContextMenu, out.put());
        }
        if (hr == 0 && out) return out;
        last = Error(failed("BindToHandler", hr));
    }
    return fail(last);
}

// Parses the path to an ID list and binds one folder per segment until the last. With segments of
// 20 and 30 bytes, the size at offset 20 is not zero, so the first is bound as a folder; the size
// at 50 is zero, so the second is the item itself.
Result<ShellPtr<IContextMenu>> classicContextmenu(const std::string& path) {
    auto desktop = desktopFolder();
    if (!desktop) return fail(desktop.error());
    ShellPtr<void> folder = std::move(*desktop);
    // The wide string is passed as a C string, so a NUL inside would silently shorten the path to
    // another item.
    if (path.find('\0') != std::string::npos) return fail("路径中含有空字符");
    const std::wstring wide = toWide(path);
    ITEMIDLIST* raw_list = nullptr;
    const HRESULT parsed = SHParseDisplayName(wide.c_str(), nullptr, &raw_list, 0, nullptr);
    ShellPidl list(raw_list);
    if (parsed != S_OK || !list) return fail(failed("SHParseDisplayName", uint32_t(parsed)));
    const auto* bytes = reinterpret_cast<const BYTE*>(list.get());
    size_t offset = 0;
    for (;;) {
        if (offset > kMaxPidlBytes) return fail("PIDL 解析失败（超长）");
        USHORT count = 0;
        // Copied bytewise because a segment may start at an odd address.
        std::memcpy(&count, bytes + offset, sizeof count);
        if (offset + count > kMaxPidlBytes) return fail("PIDL 解析失败（超长）");
        // A segment's size includes its own two-byte size field. Zero means an empty list, and it
        // would also keep the offset from advancing.
        if (count < 2) return fail("PIDL 解析失败（空段）");
        USHORT next = 0;
        std::memcpy(&next, bytes + offset + count, sizeof next);
        const auto* segment = reinterpret_cast<const ITEMIDLIST*>(bytes + offset);
        // The terminator follows directly, so the tail of the list is already a valid list with
        // one item.
        if (next == 0) return uiObjectOf(folder.get(), segment);
        // An intermediate folder: bind it with a list of this one segment.
        std::vector<BYTE> relative(bytes + offset, bytes + offset + count);
        // The two zero bytes are the terminator; without them BindToObject would read on past this
        // segment.
        relative.resize(relative.size() + 2, 0);
        ShellPtr<void> bound;
        const uint32_t hr = guardedCall(comSlot(folder.get(), kFolderBindToObject), folder.get(), relative.data(),
                                        uintptr_t(0), &IID_IShellFolder, bound.put());
        if (hr == kGuardedFault) return fail(faulted("BindToObject"));
        if (hr != 0 || !bound) return fail(failed("BindToObject", hr));
        folder = std::move(bound);
        offset += count;
    }
}

// Returns the callback's status from the first route that yields an object. A failing callback
// does not lead to another route, since it may already have acted.
Status SystemContextMenus::use(const std::string& path, const ContextMenuUse& use) {
    struct FirstRoutes {
        bool acquired = false;
        Status status;
        Error handlerError;
    };
    // Capturing by reference works because run() hands back the result before this function goes
    // on.
    auto first = sta_.run<FirstRoutes>([&]() -> Result<FirstRoutes> {
        // Declared first so that it is destroyed last, after the menu objects below are released.
        const ShellApartment apartment;
        auto flat = shellFolderFlatContextMenu(path);
        if (flat) return FirstRoutes{true, useAndRelease(std::move(*flat), use), {}};
        cmdDiag(fmt::format("  [ctx] flat 路径失败 path={} err={}", baseName(trim(path)), flat.error().message()));
        auto handler = itemHandlerContextMenu(path);
        if (handler) return FirstRoutes{true, useAndRelease(std::move(*handler), use), {}};
        return FirstRoutes{false, {}, handler.error()};
    });
    if (!first) return fail(first.error());
    if (first->acquired) return first->status;
    const Error handlerError = first->handlerError;

    // The classic walk, on the menu thread too; only the walk is bounded.
    if (sta_.onWorkerThread()) {
        auto classic = classicContextmenu(path);
        if (!classic) return fail(combinedError(handlerError, classic.error()));
        return useAndRelease(std::move(*classic), use);
    }
    // Shared by the waiting caller and the posted job. It is reference counted because after a
    // timeout the caller leaves while the job may still be running.
    struct Walk {
        std::mutex mu;
        std::condition_variable cv;
        // `walked` and `done` tell the caller about progress; `gaveUp` tells the job that nobody
        // waits any more. All are guarded by `mu`.
        bool walked = false, gaveUp = false, done = false;
        Error walkError;
        bool found = false;
        Status status;
    };
    auto walk = std::make_shared<Walk>();
    // Path and callback are copied, since the job can outlive the caller's arguments.
    Status posted = sta_.post([walk, path, use] {
        {
            std::lock_guard lock(walk->mu);
            // The wait ended before the job began, so it does not start the walk.
            if (walk->gaveUp) return;
        }
        auto classic = classicContextmenu(path);
        {
            std::lock_guard lock(walk->mu);
            // A walk that finishes too late drops its menu: the caller has already reported
            // failure, and the callback must not run after that.
            if (walk->gaveUp) return;
            walk->walked = true;
            walk->found = classic.has_value();
            if (!classic) walk->walkError = classic.error();
            walk->cv.notify_all();
        }
        if (!classic) return;
        // Runs without the mutex, because a callback such as showNative's stays busy while its
        // menu is open.
        Status status = useAndRelease(std::move(*classic), use);
        std::lock_guard lock(walk->mu);
        walk->status = std::move(status);
        walk->done = true;
        walk->cv.notify_all();
    });
    if (!posted) return fail(combinedError(handlerError, posted.error()));
    std::unique_lock lock(walk->mu);
    if (!walk->cv.wait_for(lock, kClassicBound, [&] { return walk->walked; })) {
        // wait_for returns with the lock held, so the job sees this flag the next time it takes
        // the mutex and cannot set `walked` in between.
        walk->gaveUp = true;
        // Unlocked first so that a job which does come back can take the mutex, see `gaveUp` and
        // return.
        lock.unlock();
        sta_.abandonThread();
        return fail(combinedError(handlerError, Error("经典路径超时（受限环境 shell 阻塞）")));
    }
    if (!walk->found) return fail(combinedError(handlerError, walk->walkError));
    // No time limit here: the callback may be showing a menu that the user leaves open.
    walk->cv.wait(lock, [&] { return walk->done; });
    return walk->status;
}

// The returned handle owns the popup, so it must outlive the use of its items. Command ids start
// at 0 and so equal the offsets that the object expects in later calls; another first id would
// have to be subtracted in menuLabelAt and showNative.
Result<std::pair<UniqueMenu, int>> populateMenu(IContextMenu* menu) {
    UniqueMenu popup(CreatePopupMenu());
    if (!popup) return fail("CreatePopupMenu 失败");
    // Only a fault is treated as an error, because a successful query also returns nonzero codes.
    if (guardedQueryContextMenu(menu, popup.get(), 0, 0, kLastCommandId, CMF_NORMAL) == kGuardedFault)
        return fail("系统菜单查询异常（受限环境）");
    const int count = GetMenuItemCount(popup.get());
    return std::pair<UniqueMenu, int>(std::move(popup), count);
}

// Tries the text by position, then by command id, then the object's help text. Items without an
// id, such as separators, give an empty label after the first step.
std::string menuLabelAt(IContextMenu* menu, HMENU popup, int position) {
    wchar_t text[512];
    int n = GetMenuStringW(popup, UINT(position), text, 512, MF_BYPOSITION);
    if (n > 0) return trim(toUtf8(std::wstring_view(text, size_t(n))));
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID;
    const UINT id = GetMenuItemInfoW(popup, UINT(position), TRUE, &info) ? info.wID : 0;
    if (id == 0) return {};
    n = GetMenuStringW(popup, id, text, 512, MF_BYCOMMAND);
    if (n > 0) return trim(toUtf8(std::wstring_view(text, size_t(n))));
    char help[512] = {};
    if (guardedGetCommandString(menu, id, GCS_HELPTEXTA, help, sizeof help) != 0) return {};
    // Bounded by the buffer, in case the handler filled it without a terminator.
    const size_t len = strnlen(help, sizeof help);
    if (len == 0) return {};
    // The first call returns the length needed and the second converts. An explicit input length
    // keeps the terminator out of the result.
    const int wlen = MultiByteToWideChar(CP_ACP, 0, help, int(len), nullptr, 0);
    std::wstring wide(size_t(std::max(wlen, 0)), L'\0');
    if (wlen > 0) MultiByteToWideChar(CP_ACP, 0, help, int(len), wide.data(), wlen);
    return trim(toUtf8(wide));
}

// The whole interaction runs inside the callback, on the menu thread: fill the popup, show it with
// an owner window, and invoke the choice while the object is still alive.
Status SystemContextMenus::showNative(const std::string& path) {
    if (path.empty()) return fail("路径为空");
    return use(path, [this](IContextMenu* menu) -> Status {
        auto filled = populateMenu(menu);
        if (!filled) return fail(filled.error());
        // Created after the popup, so the window is destroyed before the menu handle is.
        MenuOwnerWindow owner(menu);
        if (!owner.hwnd()) return fail(lastError("创建菜单窗口失败"));
        POINT at{};
        GetCursorPos(&at);
        // Together with the WM_NULL posted afterwards, this lets the menu close when the user
        // clicks elsewhere.
        SetForegroundWindow(owner.hwnd());
        const auto opened = std::chrono::steady_clock::now();
        // TPM_RETURNCMD makes the call return the chosen id instead of posting WM_COMMAND to the
        // owner.
        const UINT chosen = UINT(TrackPopupMenuEx(filled->first.get(), TPM_RIGHTBUTTON | TPM_RETURNCMD, at.x, at.y,
                                                  owner.hwnd(), nullptr));
        PostMessageW(owner.hwnd(), WM_NULL, 0, 0);
        if (chosen == 0) {
            // Without a choice, closing after 120 ms is reported as failure, while closing after 2
            // s counts as the user's cancellation and succeeds.
            if (std::chrono::steady_clock::now() - opened < kMenuMinOpen)
                return fail("系统菜单未保持打开（受限环境），已回退");
            return {};
        }
        CMINVOKECOMMANDINFOEX info{};
        info.cbSize = sizeof info;
        info.fMask = CMIC_MASK_UNICODE | CMIC_MASK_PTINVOKE;
        // Not the popup's owner window, which is destroyed when this callback ends and could not
        // go on owning a handler's dialog.
        info.hwnd = ownerWindow();
        // The id is passed as an offset in place of a verb name. Both fields are set because
        // CMIC_MASK_UNICODE lets a handler read the wide one.
        info.lpVerb = MAKEINTRESOURCEA(chosen);
        info.lpVerbW = MAKEINTRESOURCEW(chosen);
        info.nShow = SW_SHOWNORMAL;
        info.ptInvoke = at;
        const uint32_t hr = guardedInvokeCommand(menu, reinterpret_cast<CMINVOKECOMMANDINFO*>(&info));
        if (hr == kGuardedFault) return fail("系统菜单弹出异常（受限环境）");
        if (hr != 0) return fail(failed("InvokeCommand", hr));
        return {};
    });
}

// Runs on the menu thread and waits for the result. The bool has no meaning of its own; only
// success or the error is passed on.
Status SystemContextMenus::showShare(const std::string& path) {
    auto shown = sta_.run<bool>([&]() -> Result<bool> {
        const ShellApartment apartment;
        auto created = createShellItem(path, kIIDShareUI);
        if (!created) return fail(created.error());
        const ShellPtr<void> share(*created);
        // Slot 3 is the first method after IUnknown. The zeros are cast to pointer width so that
        // they fill whole argument slots.
        const uint32_t hr = guardedCall(comSlot(share.get(), 3), share.get(), uintptr_t(0), uintptr_t(0));
        if (hr != 0) return fail(fmt::format("打开系统共享对话框失败 (hr=0x{:08X})", hr));
        return true;
    });
    if (!shown) return fail(shown.error());
    return {};
}

}  // namespace tarvok
