#include "shell/props_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/diag_windows.h"
#include "base/guarded_call.h"
#include "base/guarded_dialog_call.h"
#include "base/handles.h"
#include "base/host_program_windows.h"
#include "base/own_thread.h"
#include "base/process.h"
#include "base/text.h"

namespace tarvok {

namespace {

using namespace std::chrono_literals;
constexpr auto kDialogWait = 10s;
// The shell's Properties dialogs take the path in buffers of MAX_PATH units; a longer path is
// refused before any of them is asked (a 32,000-unit one held the call for minutes).
constexpr size_t kLongestPath = MAX_PATH - 1;

std::string hexHandle(HWND h) { return fmt::format("{:x}", reinterpret_cast<uintptr_t>(h)); }

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string windowText(HWND h, int units) {
    std::wstring buf(static_cast<size_t>(units), L'\0');
    int n = GetWindowTextW(h, buf.data(), units);
    return n > 0 ? toUtf8(std::wstring_view(buf.data(), static_cast<size_t>(n))) : std::string();
}

bool isPropsTitle(const std::string& title) {
    return title.find("属性") != std::string::npos || lowerAscii(title).find("properties") != std::string::npos;
}

struct DialogSearch {
    DWORD pid;
    HWND found = nullptr;
    const std::vector<HWND>* before = nullptr;  // dialogs that were up already and don't count
    std::vector<HWND> all;
};

BOOL CALLBACK searchDialogs(HWND h, LPARAM param) {
    auto* s = reinterpret_cast<DialogSearch*>(param);
    if (!IsWindowVisible(h)) return TRUE;
    wchar_t cls[64];
    if (GetClassNameW(h, cls, 64) == 0 || std::wstring_view(cls) != L"#32770") return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid != s->pid || !isPropsTitle(windowText(h, 256))) return TRUE;
    s->all.push_back(h);
    if (s->before && std::find(s->before->begin(), s->before->end(), h) != s->before->end()) return TRUE;
    s->found = h;  // the last match wins
    return TRUE;
}

// The Properties dialogs of this process that are up now.
std::vector<HWND> propsDialogsNow() {
    DialogSearch s{GetCurrentProcessId()};
    EnumWindows(searchDialogs, reinterpret_cast<LPARAM>(&s));
    return s.all;
}

// The last Properties dialog of this process that is not one of `before`.
HWND newPropsDialog(const std::vector<HWND>& before) {
    DialogSearch s{GetCurrentProcessId()};
    s.before = &before;
    EnumWindows(searchDialogs, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

// Waits up to 10 s (pumping this thread's messages) for a Properties dialog of this process that
// was not up before the request: another call's dialog still on screen is not this one's.
HWND waitForDialog(PropertiesDialogs& dialogs, const std::vector<HWND>& before) {
    const auto until = std::chrono::steady_clock::now() + kDialogWait;
    for (;;) {
        dialogs.pumpPendingMessages();
        if (HWND d = newPropsDialog(before)) return d;
        if (std::chrono::steady_clock::now() >= until) return nullptr;
        std::this_thread::sleep_for(120ms);
    }
}

// A Properties dialog of this process, visible or not yet.
bool isPropsDialog(HWND h) {
    wchar_t cls[64];
    if (GetClassNameW(h, cls, 64) == 0 || std::wstring_view(cls) != L"#32770") return false;
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    return pid == GetCurrentProcessId() && isPropsTitle(windowText(h, 256));
}

// Some systems (Wine) show the dialog modally inside the request itself: the call returns only
// once the user has closed it. A hook on the calling thread sees the dialog come to the front, and
// a thread timer, dispatched by the dialog's own message loop, makes the main window its owner and
// lifts the no-activate style for its time, so that a request which returns with its dialog
// already gone counts as shown.
class ModalDialogWatch {
public:
    ModalDialogWatch(const PropertiesDialogs& dialogs, std::vector<HWND> before)
        : dialogs_(dialogs), before_(std::move(before)) {
        current_ = this;
        hook_ = SetWindowsHookExW(WH_CBT, &ModalDialogWatch::cbt, nullptr, GetCurrentThreadId());
        timer_ = SetTimer(nullptr, 0, 100, &ModalDialogWatch::tick);
    }
    ~ModalDialogWatch() {
        if (timer_) KillTimer(nullptr, timer_);
        if (hook_) UnhookWindowsHookEx(hook_);
        current_ = nullptr;
        if (putBack_) putBack_();
    }
    ModalDialogWatch(const ModalDialogWatch&) = delete;
    ModalDialogWatch& operator=(const ModalDialogWatch&) = delete;

    // The dialog seen during the request (it may be gone by now), else a new one that is up now.
    HWND dialog() {
        if (!dialog_) look();
        return dialog_;
    }
    // The dialog came and went within the request.
    bool shownAndClosed() const { return dialog_ && !IsWindow(dialog_); }
    // Hands the style's putting back to the caller (the dialog is still up).
    std::function<void()> takePutBack() { return std::exchange(putBack_, nullptr); }

private:
    static LRESULT CALLBACK cbt(int code, WPARAM wp, LPARAM lp) {
        if (code == HCBT_ACTIVATE && current_ && !current_->dialog_) {
            HWND h = reinterpret_cast<HWND>(wp);
            const auto& b = current_->before_;
            if (std::find(b.begin(), b.end(), h) == b.end() && isPropsDialog(h)) current_->dialog_ = h;
        }
        return CallNextHookEx(nullptr, code, wp, lp);
    }
    static void CALLBACK tick(HWND, UINT, UINT_PTR, DWORD) {
        if (current_) current_->look();
    }
    void look() {
        if (!dialog_) dialog_ = newPropsDialog(before_);
        if (!dialog_ || adopted_ || !IsWindow(dialog_)) return;
        adopted_ = true;
        propsDiag(fmt::format("dialog=0x{:X} shown within the request", reinterpret_cast<uintptr_t>(dialog_)));
        dialogs_.adoptOwner(dialog_);
        putBack_ = dialogs_.suspendNoActivate("属性框期间");
    }

    // The watch of the request running on this thread: the hook and the thread timer carry no
    // context of their own.
    static inline thread_local ModalDialogWatch* current_ = nullptr;
    const PropertiesDialogs& dialogs_;
    std::vector<HWND> before_;
    HHOOK hook_ = nullptr;
    UINT_PTR timer_ = 0;
    HWND dialog_ = nullptr;
    bool adopted_ = false;
    std::function<void()> putBack_;
};

}  // namespace

// The dialog of level 1 while it is up, for the open-location intercept.
class PropertiesDialogs::ActiveDialog {
public:
    ActiveDialog(PropertiesDialogs& dialogs, const std::string& path, HWND dialog) : dialogs_(dialogs) {
        {
            std::lock_guard lock(dialogs_.activeMu_);
            dialogs_.activePath_ = path;
        }
        dialogs_.intercepted_.store(false);
        dialogs_.activeDialog_.store(dialog);
    }
    ~ActiveDialog() {
        dialogs_.activeDialog_.store(nullptr);
        std::lock_guard lock(dialogs_.activeMu_);
        dialogs_.activePath_.clear();
    }
    ActiveDialog(const ActiveDialog&) = delete;
    ActiveDialog& operator=(const ActiveDialog&) = delete;

private:
    PropertiesDialogs& dialogs_;
};

PropertiesDialogs::PropertiesDialogs(PropsActivationHooks hooks) : hooks_(std::move(hooks)) {}

HWND PropertiesDialogs::mainWindow() const { return hooks_.mainWindow ? hooks_.mainWindow() : nullptr; }

std::function<void()> PropertiesDialogs::suspendNoActivate(const std::string& reason) const {
    if (!hooks_.suspend) return [] {};
    auto put = hooks_.suspend(reason);
    return put ? put : [] {};
}

void PropertiesDialogs::restoreSoon(const std::string& reason) const {
    if (hooks_.restoreSoon) hooks_.restoreSoon(reason);
}

void PropertiesDialogs::adoptOwner(HWND dialog) const {
    if (hooks_.adoptOwner) hooks_.adoptOwner(dialog);
}

bool PropertiesDialogs::pumpUntilClosed(HWND dialog) {
    bool switchedAway = false;
    while (IsWindow(dialog)) {
        pumpPendingMessages();
        HWND fg = GetForegroundWindow();
        if (fg && fg != dialog && fg != mainWindow() && IsWindow(dialog)) switchedAway = true;
        std::this_thread::sleep_for(60ms);
    }
    return switchedAway;
}

bool PropertiesDialogs::interceptOpenLocation(const MSG& m) {
    if (m.message != WM_COMMAND && m.message != WM_LBUTTONDOWN && m.message != WM_LBUTTONUP) return false;
    HWND control = m.message == WM_COMMAND ? reinterpret_cast<HWND>(m.lParam) : m.hwnd;
    if (!control) return false;
    const std::string text = windowText(control, 256), lower = lowerAscii(text);
    const bool opens = (text.find("打开") != std::string::npos && text.find("位置") != std::string::npos) ||
                       (lower.find("open") != std::string::npos &&
                        (lower.find("location") != std::string::npos || lower.find("folder") != std::string::npos));
    if (!opens) return false;
    std::string path;
    {
        std::lock_guard lock(activeMu_);
        path = activePath_;
    }
    HWND dialog = activeDialog_.load();
    cmdDiag("[props] 拦截打开位置按钮 text=" + text + " path=" + path + " dlg=0x" + hexHandle(dialog));
    if (path.empty() || !dialog) return false;
    intercepted_.store(true);
    runOnOwnThread([path] {
        wchar_t sys[MAX_PATH];
        GetSystemWindowsDirectoryW(sys, MAX_PATH);
        const std::wstring explorer = std::wstring(sys) + L"\\explorer.exe";
        const std::wstring params = L"/select,\"" + toWide(path) + L"\"";
        SHELLEXECUTEINFOW sei{sizeof sei};
        sei.fMask = 0x408;
        sei.lpFile = explorer.c_str();
        sei.lpParameters = params.c_str();
        sei.nShow = SW_SHOWNORMAL;
        if (!ShellExecuteExW(&sei)) cmdDiag("[props] explorer 定位失败: " + win32Message(GetLastError()));
    });
    PostMessageW(dialog, WM_CLOSE, 0, 0);
    return true;
}

// ---- the routes ---------------------------------------------------------------------------

namespace {

HRESULT callObjectProperties(HWND owner, const wchar_t* path) {
    return SHObjectProperties(owner, SHOP_FILEPATH, path, nullptr) ? S_OK : S_FALSE;
}

}  // namespace

Status PropertiesDialogs::ownedThreadRoute(const std::string& path) {
    // Wine's SHObjectProperties answers TRUE and shows nothing: waiting 10 s for its dialog only
    // delays the route that does show one.
    if (runningUnderWine()) return fail("SHObjectProperties 在此系统上不显示属性框");
    ComApartment com;
    auto owner = createPropsOwnerWindow();
    if (!owner) return fail("属主窗口创建失败: " + owner.error().message());
    struct OwnerGone {
        HWND h;
        ~OwnerGone() { DestroyWindow(h); }
    } gone{*owner};
    const std::wstring wide = toWide(path);
    const std::vector<HWND> before = propsDialogsNow();
    std::optional<ModalDialogWatch> watch(std::in_place, *this, before);
    // A sheet shown modally inside this call runs outside the guard's lock, so icons, shortcuts
    // and menus keep working while it is on screen.
    const uint32_t r = guardedDialogCall(&callObjectProperties, *owner, wide.c_str());
    propsDiag(fmt::format("L2 4arg owner=0x{:X} r={}", reinterpret_cast<uintptr_t>(*owner), r == S_OK ? 1 : 0));
    if (watch->shownAndClosed()) {
        propsDiag("L2 dialog closed");
        restoreSoon("属性框已关闭");
        return {};
    }
    if (r != S_OK) return fail("SHObjectProperties 返回 FALSE");
    HWND dialog = watch->dialog();
    std::function<void()> putBack;
    if (dialog) {
        putBack = watch->takePutBack();
    } else {
        dialog = waitForDialog(*this, before);
        if (dialog) adoptOwner(dialog);
    }
    watch.reset();
    propsDiag(fmt::format("L2 dialog=0x{:X}", reinterpret_cast<uintptr_t>(dialog)));
    if (!dialog) return fail("属性框未出现（10s）");
    ActiveDialog active(*this, path, dialog);
    if (!putBack) putBack = suspendNoActivate("属性框期间");
    const bool switchedAway = pumpUntilClosed(dialog);
    putBack();
    propsDiag("L2 dialog closed");
    if (intercepted_.load())
        cmdDiag("[props] 打开位置触发关框 → explorer 将上前台，不恢复 Tarvok 主窗");
    else if (!switchedAway)
        restoreSoon("属性框已关闭");
    else
        cmdDiag("[props] 关框前焦点已不在属性框（用户切走）→ 尊重当前前台，不抢");
    return {};
}

namespace {

Status propertiesVerbRoute(const std::string& path) {
    const std::wstring file = toWide(path);
    SHELLEXECUTEINFOW sei{sizeof sei};
    sei.fMask = 0x408;
    sei.lpVerb = L"properties";
    sei.lpFile = file.c_str();
    sei.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&sei)) return fail(lastError("ShellExecuteEx(properties)"));
    return {};
}

}  // namespace

HRESULT invokeProperties(IContextMenu* menu, HWND owner) {
    if (const UniqueMenu popup(CreatePopupMenu()); popup) menu->QueryContextMenu(popup.get(), 0, 1, 0x7ffe, CMF_NORMAL);
    CMINVOKECOMMANDINFO ici{sizeof ici};
    ici.hwnd = owner;
    ici.lpVerb = "properties";
    ici.nShow = SW_SHOWNORMAL;
    return menu->InvokeCommand(&ici);
}

namespace {

HRESULT menuOfItem(const wchar_t* path, IContextMenu** out) {
    PIDLIST_ABSOLUTE pidl = nullptr;
    HRESULT hr = SHParseDisplayName(path, nullptr, &pidl, 0, nullptr);
    if (FAILED(hr) || !pidl) return FAILED(hr) ? hr : E_FAIL;
    {
        ComPtr<IShellFolder> folder;
        PCUITEMID_CHILD child = nullptr;
        hr = SHBindToParent(pidl, IID_IShellFolder, folder.putVoid(), &child);
        if (SUCCEEDED(hr) && folder)
            hr = folder->GetUIObjectOf(nullptr, 1, &child, IID_IContextMenu, nullptr, reinterpret_cast<void**>(out));
    }
    CoTaskMemFree(pidl);
    return hr;
}

}  // namespace

// The item's own menu object asked for its "properties" command; done when the dialog it opens
// has been shown and closed.
Status PropertiesDialogs::contextMenuRoute(const std::string& path) {
    ComApartment com;
    const std::wstring wide = toWide(path);
    IContextMenu* menu = nullptr;
    uint32_t hr = guardedCall(&menuOfItem, wide.c_str(), &menu);
    if (hr != S_OK || !menu) return fail(fmt::format("取上下文菜单失败 (hr=0x{:08X})", hr));
    const ShellPtr<IContextMenu> held(menu);
    const std::vector<HWND> before = propsDialogsNow();
    std::optional<ModalDialogWatch> watch(std::in_place, *this, before);
    hr = guardedDialogCall(&invokeProperties, menu, mainWindow());
    // A dialog that was shown counts, whatever the command answered: the page must not stand in
    // with its own dialog for one the user has already seen.
    if (watch->shownAndClosed()) {
        watch.reset();
        propsDiag("L3 IContextMenu OK (modal)");
        restoreSoon("属性框已关闭（IContextMenu）");
        return {};
    }
    HWND dialog = watch->dialog();
    std::function<void()> putBack = dialog ? watch->takePutBack() : nullptr;
    watch.reset();
    if (!dialog && hr != S_OK) return fail(fmt::format("属性命令失败 (hr=0x{:08X})", hr));
    if (!dialog) {
        dialog = waitForDialog(*this, before);
        if (!dialog) return fail("属性框未出现（10s）");
        adoptOwner(dialog);
    }
    if (!putBack) putBack = suspendNoActivate("属性框期间");
    pumpUntilClosed(dialog);
    putBack();
    propsDiag("L3 IContextMenu OK");
    restoreSoon("属性框已关闭（IContextMenu）");
    return {};
}

namespace {

std::string psLiteral(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

}  // namespace

// PowerShell calls SHObjectProperties in a process of its own; done only when that process shows
// the dialog (a script that runs but shows nothing is no dialog).
Status PropertiesDialogs::scriptRoute(const std::string& path) {
    propsDiag("L4 PS fallback");
    wchar_t sys[MAX_PATH];
    const UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    const std::string ps = toUtf8(std::wstring_view(sys, n)) + "\\WindowsPowerShell\\v1.0\\powershell.exe";
    const std::string script =
        "Add-Type -TypeDefinition 'using System; using System.Runtime.InteropServices; public static class CVProp { "
        "[DllImport(\"shell32.dll\", CharSet = CharSet.Unicode)] public static extern bool SHObjectProperties(IntPtr "
        "hwnd, uint type, string name, string page); }'; [CVProp]::SHObjectProperties([IntPtr]" +
        std::to_string(reinterpret_cast<uintptr_t>(mainWindow())) + ", 2, " + psLiteral(path) +
        ", $null) | Out-Null; Start-Sleep -Milliseconds 500; "
        "while (Get-Process -Id $PID | Where-Object { $_.MainWindowHandle -ne 0 }) { Start-Sleep -Milliseconds 500 }";
    std::wstring cmd = toWide(buildCommandLine({ps, "-NoProfile", "-Command", script}));
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(toWide(ps).c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi))
        return fail("PowerShell 兜底启动失败: " + win32Message(GetLastError()));
    UniqueHandle process(pi.hProcess), thread(pi.hThread);
    const auto until = std::chrono::steady_clock::now() + kDialogWait;
    while (std::chrono::steady_clock::now() < until) {
        if (HWND d = findPropsDialogHWND(pi.dwProcessId)) {
            (void)d;
            propsDiag("L4 PS dialog shown");
            return {};
        }
        if (WaitForSingleObject(process.get(), 120) == WAIT_OBJECT_0) break;
    }
    return fail("PowerShell 兜底未显示属性框");
}

PropsRoutes PropertiesDialogs::completedRoutes(const PropsRoutes& routes) {
    PropsRoutes r = routes;
    if (!r.ownedThread) r.ownedThread = [this](const std::string& path) { return ownedThreadRoute(path); };
    if (!r.propertiesVerb) r.propertiesVerb = propertiesVerbRoute;
    if (!r.contextMenu) r.contextMenu = [this](const std::string& path) { return contextMenuRoute(path); };
    if (!r.script) r.script = [this](const std::string& path) { return scriptRoute(path); };
    return r;
}

Result<HWND> createPropsOwnerWindow() {
    WNDCLASSEXW wc{sizeof wc};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"CVPropOwnerWnd";
    RegisterClassExW(&wc);  // already registered: fine
    HWND h = CreateWindowExW(WS_EX_TOOLWINDOW, L"CVPropOwnerWnd", L"", 0x64, -32000, -32000, 50, 50, nullptr, nullptr,
                             wc.hInstance, nullptr);
    if (!h) return fail(lastError("CreateWindowEx"));
    ShowWindow(h, SW_SHOWNA);
    return h;
}

HWND findPropsDialogHWND(DWORD pid) {
    DialogSearch s{pid ? pid : GetCurrentProcessId()};
    EnumWindows(searchDialogs, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

void PropertiesDialogs::pumpPendingMessages() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (interceptOpenLocation(m)) continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

Status PropertiesDialogs::showSystem(const std::string& path, const PropsRoutes& routes) {
    if (path.empty()) return fail("路径为空");
    if (const size_t units = toWide(path).size(); units > kLongestPath)
        return fail(fmt::format("路径过长（{} 个字符），系统属性对话框最多支持 {} 个字符", units, kLongestPath));
    const PropsRoutes r = completedRoutes(routes);
    propsDiag(fmt::format("show owner=0x{:X} {}", reinterpret_cast<uintptr_t>(mainWindow()), path));
    if (auto s = r.ownedThread(path)) {
        propsDiag("L1 same-thread owner OK");
        return {};
    } else {
        propsDiag("L1 失败: " + s.error().message());
    }
    if (auto s = r.propertiesVerb(path)) {
        propsDiag("L2 properties verb OK");
        return {};
    } else {
        propsDiag("L2 失败: " + s.error().message());
    }
    auto l3 = r.contextMenu(path);
    if (l3) return {};
    propsDiag("L3 失败: " + l3.error().message());
    auto l4 = r.script(path);
    if (l4) return {};
    return fail("系统属性对话框不可用（" + l3.error().message() + "）；" + l4.error().message());
}

Status PropertiesDialogs::show(const std::string& path) { return showVia({}, path); }
Status PropertiesDialogs::showVia(const PropsRoutes& routes, const std::string& path) {
    return showSystem(std::string(trim(path)), routes);
}

}  // namespace tarvok
