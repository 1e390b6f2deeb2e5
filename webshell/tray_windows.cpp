#include "webshell/tray_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include "base/handles.h"
#include "base/text.h"
#include "webshell/ui_thread_windows.h"

namespace tarvok::webshell {

namespace {
constexpr wchar_t kClassName[] = L"TarvokTrayWindow";

void copyTip(NOTIFYICONDATAW& nid, const std::string& tooltip) {
    std::wstring tip = toWide(tooltip);
    size_t n = std::min(tip.size(), std::size(nid.szTip) - 1);
    std::copy_n(tip.data(), n, nid.szTip);
    nid.szTip[n] = 0;
}
}  // namespace

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TrayOptions options, std::shared_ptr<UiThread> ui,
                                                   std::function<void()> onSessionEnd) {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = reinterpret_cast<WNDPROC>(&TrayIcon::windowProc);
    wc.hInstance = inst;
    wc.lpszClassName = kClassName;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail(lastError("RegisterClassEx(TarvokTrayWindow)"));

    std::unique_ptr<TrayIcon> t(new TrayIcon());
    t->options_ = std::move(options);
    t->ui_ = std::move(ui);
    t->onSessionEnd_ = std::move(onSessionEnd);
    t->taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    // A hidden top-level window, not a message-only one: those never hear broadcasts such as
    // "TaskbarCreated" and the session end.
    t->hwnd_ = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, inst, nullptr);
    if (!t->hwnd_) return fail(lastError("CreateWindowEx(TarvokTrayWindow)"));
    SetWindowLongPtrW(t->hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(t.get()));
    // An elevated process still hears the taskbar's broadcast from the unelevated shell.
    ChangeWindowMessageFilterEx(t->hwnd_, t->taskbarCreated_, MSGFLT_ALLOW, nullptr);

    // The program's icon (resource 1) at the notification area's size; the stock one without it.
    int cx = GetSystemMetrics(SM_CXSMICON), cy = GetSystemMetrics(SM_CYSMICON);
    t->ownIcon_.reset(static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, cx, cy, LR_DEFAULTCOLOR)));
    t->icon_ = t->ownIcon_ ? t->ownIcon_.get() : LoadIconW(nullptr, IDI_APPLICATION);

    t->add();  // without a taskbar now, the icon comes when "TaskbarCreated" arrives
    return t;
}

TrayIcon::~TrayIcon() {
    remove();
    if (hwnd_) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

bool TrayIcon::add() {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = hwnd_;
    nid.uID = kIconId;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = kCallbackMessage;
    nid.hIcon = icon_;
    copyTip(nid, options_.tooltip);
    added_ = Shell_NotifyIconW(NIM_ADD, &nid) != FALSE;
    if (!added_) added_ = Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;  // it was still there
    return added_;
}

void TrayIcon::remove() {
    auto work = [this] {
        if (removed_) return;
        removed_ = true;
        NOTIFYICONDATAW nid{};
        nid.cbSize = sizeof nid;
        nid.hWnd = hwnd_;
        nid.uID = kIconId;
        Shell_NotifyIconW(NIM_DELETE, &nid);
        added_ = false;
    };
    if (!ui_->dispatchSync(work)) work();  // the loop is gone: the shell takes the call from any thread
}

void TrayIcon::showMenu() {
    ui_->dispatchSync([this] { popup(); });
}

void TrayIcon::popup() {
    if (removed_ || options_.menu.empty()) return;
    UniqueMenu menu(CreatePopupMenu());
    if (!menu) return;
    for (size_t i = 0; i < options_.menu.size(); ++i) {
        const auto& item = options_.menu[i];
        if (item.label.empty())
            AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
        else
            AppendMenuW(menu.get(), MF_STRING, kFirstCommand + i, toWide(item.label).c_str());
    }
    POINT pt{};
    GetCursorPos(&pt);
    // The menu closes on a click elsewhere only when our window is in front; the empty
    // message afterwards lets a second right click open it again (the documented pair).
    SetForegroundWindow(hwnd_);
    TrackPopupMenu(menu.get(), TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, pt.x, pt.y, 0, hwnd_, nullptr);
    PostMessageW(hwnd_, WM_NULL, 0, 0);
}

intptr_t __stdcall TrayIcon::windowProc(HWND hwnd, unsigned msg, uintptr_t wp, intptr_t lp) {
    auto* self = reinterpret_cast<TrayIcon*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self) return self->handle(msg, wp, lp);
    return DefWindowProcW(hwnd, msg, wp, lp);
}

intptr_t TrayIcon::handle(unsigned msg, uintptr_t wp, intptr_t lp) {
    if (msg == taskbarCreated_ && taskbarCreated_ != 0) {
        if (!removed_) add();
        return 0;
    }
    switch (msg) {
    case kCallbackMessage:
        if (removed_) return 0;
        switch (LOWORD(lp)) {
        case WM_LBUTTONUP:
            if (options_.onLeftClick) options_.onLeftClick();
            break;
        case WM_LBUTTONDBLCLK:
            if (options_.onDoubleClick) options_.onDoubleClick();
            break;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
            if (options_.onRightClick)
                options_.onRightClick();
            else
                popup();
            break;
        }
        return 0;
    case WM_COMMAND: {
        unsigned cmd = LOWORD(wp);
        if (cmd >= kFirstCommand && cmd - kFirstCommand < options_.menu.size()) {
            auto fn = options_.menu[cmd - kFirstCommand].onClick;  // a copy: the handler may remove the tray
            if (fn) fn();
        }
        return 0;
    }
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        if (wp && onSessionEnd_) onSessionEnd_();
        return 0;
    }
    return DefWindowProcW(hwnd_, msg, wp, lp);
}

}  // namespace tarvok::webshell
