/*
 * Shows one system Properties sheet for several items and keeps the calling thread's messages
 * flowing while it is open. ShowPropertiesMultiVia cleans the list, sends a single item to the
 * ordinary dialog and otherwise tries showMultiPropertiesOnOwnedThread up to three times. That
 * routine turns the paths into shell item lists, asks their common folder for a context menu,
 * invokes Properties and then looks for the sheet's window. propsProbeRole calls the same routine
 * directly, without the cleaning or the repeated tries.
 */
#include "menus/propsmulti_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/console.h"
#include "base/diag_windows.h"
#include "base/guarded_call.h"
#include "base/guarded_dialog_call.h"
#include "base/handles.h"
#include "base/own_thread.h"
#include "base/paths.h"
#include "base/text.h"
#include "shell/props_windows.h"

namespace tarvok {

namespace {

using namespace std::chrono_literals;

void propsMultiLog(const std::string& text) {
    cmdDiag("[propsmulti] " + text);
    wchar_t buf[8];
    // Only the returned length matters: a value too long for the buffer still gives a positive
    // number, while an unset or empty variable gives 0.
    if (GetEnvironmentVariableW(L"TARVOK_PROPS_DIAG", buf, 8) > 0) writeStderr("[propsmulti] " + text + "\n");
}

// Seconds after which a shown sheet is closed by itself ("TARVOK_PROPS_AUTOCLOSE"); -1: never.
int autoCloseSeconds() {
    wchar_t buf[32];
    DWORD n = GetEnvironmentVariableW(L"TARVOK_PROPS_AUTOCLOSE", buf, 32);
    // 0 means unset or empty, and 32 or more means that the value did not fit.
    if (n == 0 || n >= 32) return -1;
    int v = 0;
    for (DWORD i = 0; i < n; ++i) {
        // The limit is tested before the next digit is added, so `v` stays far below overflow;
        // anything but digits counts as no setting.
        if (buf[i] < L'0' || buf[i] > L'9' || v > 100000) return -1;
        v = v * 10 + (buf[i] - L'0');
    }
    return v;
}

// CharLowerW changes the temporary wide string in place and returns its pointer. The temporary
// lives until the whole expression ends, so the conversion must stay within this one statement.
std::string lowerFold(const std::string& s) { return toUtf8(CharLowerW(toWide(s).data())); }


// These small wrappers turn shell calls into plain functions whose addresses can be passed to
// guardedCall.
HRESULT parsePath(const wchar_t* path, PIDLIST_ABSOLUTE* out) { return SHParseDisplayName(path, nullptr, out, 0, nullptr); }
HRESULT bindParent(PCIDLIST_ABSOLUTE pidl, IShellFolder** out) {
    return SHBindToParent(pidl, IID_IShellFolder, reinterpret_cast<void**>(out), nullptr);
}
HRESULT uiObjectOf(IShellFolder* folder, HWND owner, UINT count, PCUITEMID_CHILD_ARRAY children, IContextMenu** out) {
    return folder->GetUIObjectOf(owner, count, children, IID_IContextMenu, nullptr, reinterpret_cast<void**>(out));
}
// Owns the item lists and frees them on each way out of the routine. It must not be copied, as
// both copies would free the same lists.
struct Pidls {
    std::vector<PIDLIST_ABSOLUTE> lists;
    ~Pidls() {
        for (auto* p : lists)
            if (p) ILFree(p);
    }
};

}  // namespace

std::vector<std::string> normalizePropsPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& raw : paths) {
        std::string p = trim(raw);
        // The lower-case form serves only as the key; the first spelling met is the one kept.
        // "C:\A" followed by "c:\a" gives just "C:\A".
        if (p.empty() || !seen.insert(lowerFold(p)).second) continue;
        out.push_back(std::move(p));
    }
    return out;
}

// The menu is requested from the first item's folder with child identifiers relative to it, so
// items from elsewhere cannot join. The comparison is by text: "C:\Dir\a" and "c:\dir\b" pass.
// Fewer than two paths succeed at once.
Status checkSamePropsParent(const std::vector<std::string>& paths) {
    if (paths.size() < 2) return {};
    const std::string first = lowerFold(parentDir(paths[0]));
    for (size_t i = 1; i < paths.size(); ++i)
        if (lowerFold(parentDir(paths[i])) != first) return fail("跨不同文件夹的选择不支持合并属性，请分别查看");
    return {};
}

Status showMultiPropertiesOnOwnedThread(PropertiesDialogs& dialogs, const std::vector<std::string>& paths) {
    if (paths.size() > kMaxPropsItems)
        return fail(fmt::format("一次最多显示 {} 个对象的属性（当前 {} 个）", kMaxPropsItems, paths.size()));
    if (auto s = checkSamePropsParent(paths); !s) return s;
    // Declared ahead of the owner window, the item lists and the interfaces, so that it is
    // destroyed after them.
    ComApartment com;
    auto owner = createPropsOwnerWindow();
    if (!owner) {
        propsMultiLog("属主窗口创建失败：" + owner.error().message());
        return fail("属主窗口创建失败: " + owner.error().message());
    }
    // Destroys the owner window on each return, on the thread that created it, as DestroyWindow
    // requires.
    struct OwnerGone {
        HWND h;
        ~OwnerGone() { DestroyWindow(h); }
    } gone{*owner};

    Pidls pidls;
    for (const auto& p : paths) {
        PIDLIST_ABSOLUTE pidl = nullptr;
        const std::wstring w = toWide(p);
        const uint32_t hr = guardedCall(&parsePath, w.c_str(), &pidl);
        // One path that cannot be resolved fails the whole call; no sheet is shown for the
        // remaining items.
        if (hr != S_OK || !pidl) {
            propsMultiLog(fmt::format("解析路径失败：{} hr=0x{:08X}", p, hr));
            return fail(fmt::format("无法解析路径（{}）：0x{:08X}", baseName(p), hr));
        }
        pidls.lists.push_back(pidl);
    }
    IShellFolder* folder = nullptr;
    uint32_t hr = guardedCall(&bindParent, pidls.lists[0], &folder);
    if (hr != S_OK || !folder) {
        propsMultiLog(fmt::format("BindToParent 失败 hr=0x{:08X}", hr));
        return fail(fmt::format("打开父文件夹失败 (hr=0x{:08X})", hr));
    }
    const ShellPtr<IShellFolder> folderGone(folder);
    std::vector<PCUITEMID_CHILD> children;
    // ILFindLastID returns a pointer into the full list, not a copy, so `pidls` must outlive the
    // use of `children`.
    for (auto* p : pidls.lists) children.push_back(ILFindLastID(p));
    IContextMenu* menu = nullptr;
    hr = guardedCall(&uiObjectOf, folder, *owner, static_cast<UINT>(children.size()), children.data(), &menu);
    if (hr != S_OK || !menu) {
        propsMultiLog(fmt::format("GetUIObjectOf 失败 cidl={} hr=0x{:08X} ctx={}", children.size(), hr, menu ? 1 : 0));
        return fail(fmt::format("取多选上下文菜单失败 (hr=0x{:08X})", hr));
    }
    const ShellPtr<IContextMenu> menuGone(menu);
    hr = guardedDialogCall(&invokeProperties, menu, *owner);
    if (hr == kGuardedFault) {
        propsMultiLog(fmt::format("InvokeCommand SEH 异常 hwnd=0x{:X}", reinterpret_cast<uintptr_t>(*owner)));
        return fail("属性对话框调用异常（受限环境）");
    }
    // 0 and 1 are S_OK and S_FALSE; both count as started, and the search for the window below
    // decides whether a sheet really came up.
    if (hr != 0 && hr != 1) {
        propsMultiLog(fmt::format("InvokeCommand 失败 hr=0x{:08X} hwnd=0x{:X}", hr, reinterpret_cast<uintptr_t>(*owner)));
        return fail(fmt::format("属性对话框未启动 (hr=0x{:08X})", hr));
    }
    // A returned command does not prove that the sheet exists yet, so it is looked for every 120
    // ms for up to 10 seconds. Messages are pumped on each round so that windows of this thread
    // can keep working, and the search comes before the deadline test, so a sheet found on the
    // last round still counts.
    HWND sheet = nullptr;
    const auto until = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        dialogs.pumpPendingMessages();
        sheet = findPropsDialogHWND();
        if (sheet || std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(120ms);
    }
    if (!sheet) {
        propsMultiLog(fmt::format("属性框未出现（10s）n={}", paths.size()));
        return fail("属性框未出现（10s）");
    }
    wchar_t title[257];
    const int tn = GetWindowTextW(sheet, title, 257);
    propsMultiLog(fmt::format("多选属性框已出现 n={} dialog=0x{:X} title=\"{}\"", paths.size(),
                              reinterpret_cast<uintptr_t>(sheet), toUtf8(std::wstring_view(title, tn > 0 ? tn : 0))));
    dialogs.adoptOwner(sheet);
    // `putBack` ends the suspension and is called on both ways out below, ahead of restoreSoon.
    auto putBack = dialogs.suspendNoActivate("属性框期间");
    const int autoClose = autoCloseSeconds();
    // 0 asks the sheet to close at once, while -1 leaves closing it to the user.
    if (autoClose >= 0) {
        const auto closeAt = std::chrono::steady_clock::now() + std::chrono::seconds(autoClose);
        while (std::chrono::steady_clock::now() < closeAt) {
            dialogs.pumpPendingMessages();
            std::this_thread::sleep_for(50ms);
        }
        // The message is only queued, so the pump that follows lets it be handled if the sheet
        // belongs to this thread.
        PostMessageW(sheet, WM_CLOSE, 0, 0);
        dialogs.pumpPendingMessages();
        putBack();
        dialogs.restoreSoon("属性框已关闭（探针自动关闭）");
        return {};
    }
    const bool switchedAway = dialogs.pumpUntilClosed(sheet);
    putBack();
    // When the user has already moved to another window, the foreground is left alone.
    if (!switchedAway)
        dialogs.restoreSoon("属性框已关闭（多选）");
    else
        cmdDiag("[props] 多选关框前焦点已不在属性框（用户切走）→ 不抢前台");
    return {};
}

Status ShowPropertiesMulti(PropertiesDialogs& dialogs, const std::vector<std::string>& raw) {
    return ShowPropertiesMultiVia(dialogs, {}, raw);
}

Status ShowPropertiesMultiVia(PropertiesDialogs& dialogs, const PropsMultiRoutes& routes, const std::vector<std::string>& raw) {
    try {
        const auto paths = normalizePropsPaths(raw);
        propsMultiLog(fmt::format("进入 n={} clean={}", raw.size(), paths.size()));
        if (paths.empty()) {
            propsMultiLog("失败：无可显示对象");
            return fail("没有可显示属性的对象");
        }
        // Counted after cleaning, so two spellings of one path also end up in the single-item
        // dialog.
        if (paths.size() == 1) {
            propsMultiLog("退化单文件链：" + paths[0]);
            return dialogs.showSystem(paths[0], routes.single);
        }
        // The count and folder checks are made before the loop because trying again could not
        // change their outcome. 200 items pass, 201 fail.
        if (paths.size() > kMaxPropsItems) {
            propsMultiLog(fmt::format("失败：超上限 n={}", paths.size()));
            return fail(fmt::format("一次最多显示 {} 个对象的属性（当前 {} 个）", kMaxPropsItems, paths.size()));
        }
        if (auto s = checkSamePropsParent(paths); !s) {
            propsMultiLog("失败：" + s.error().message());
            return s;
        }
        // The lambda holds `dialogs` by reference, which is sound because the attempts run before
        // this function returns.
        const std::function<Status(const std::vector<std::string>&)> attempt =
            routes.attempt ? routes.attempt
                           : [&dialogs](const std::vector<std::string>& p) { return showMultiPropertiesOnOwnedThread(dialogs, p); };
        Status last;
        // The pause falls only between tries, 500 ms in total. Three tries that each wait in vain
        // for the sheet therefore take over 30 seconds.
        for (int i = 1; i <= 3; ++i) {
            last = attempt(paths);
            if (last) {
                if (i > 1) propsMultiLog(fmt::format("第 {} 次尝试成功 n={}", i, paths.size()));
                return {};
            }
            propsMultiLog(fmt::format("第 {} 次失败：{}", i, last.error().message()));
            if (i < 3) std::this_thread::sleep_for(250ms);
        }
        propsMultiLog("多选链最终失败：" + last.error().message());
        return last;
    } catch (const std::exception& e) {
        propsMultiLog(std::string("panic: ") + e.what());
        return fail(std::string("多选属性异常：") + e.what());
    }
}

int propsProbeRole(const std::vector<std::string>& args) {
    // Skips the two leading arguments; the min keeps the start within range when fewer were given.
    std::vector<std::string> paths(args.begin() + std::min<size_t>(2, args.size()), args.end());
    Status s;
    // A child of its own: no main window to hand the sheet to.
    auto dialogs = std::make_shared<PropertiesDialogs>();
    const int autoClose = autoCloseSeconds();
    if (autoClose < 0) {
        s = showMultiPropertiesOnOwnedThread(*dialogs, paths);  // a person closes the sheet
    } else {
        // Closed by the probe itself: the answer comes within the wait for the sheet, the time it
        // stays open and a margin, even where the system's command does not return while its
        // sheet is up (the sheet is modal there). The thread is left to the process's end.
        auto answer = std::make_shared<std::promise<Status>>();
        auto done = answer->get_future();
        runOnOwnThread([answer, dialogs, paths] { answer->set_value(showMultiPropertiesOnOwnedThread(*dialogs, paths)); });
        // 15 covers the 10-second search for the sheet plus a margin of 5: with an automatic close
        // after 3 seconds the wait is 18.
        if (done.wait_for(std::chrono::seconds(15 + autoClose)) == std::future_status::ready)
            s = done.get();
        else
            s = fail("属性框调用未返回");
    }
    if (s) {
        writeStdout("OK\n");
        return 0;
    }
    writeStderr("ERR: " + s.error().message() + "\n");
    return 1;
}

}  // namespace tarvok
