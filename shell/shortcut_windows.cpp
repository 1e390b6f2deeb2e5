#include "shell/shortcut_windows.h"

#include <shlobj.h>
#include <shobjidl.h>

#include "base/guarded_call.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/free_names.h"
#include "fs/itemstat_windows.h"
#include "fs/names.h"
#include "fs/paths.h"
#include "shell/shell_windows.h"

namespace tarvok {

namespace {

// The shell-link work runs inside the guarded call, so a faulting link handler costs the call
// and not the process. Every interface taken here is released on every way out.
HRESULT __stdcall writeLinkCall(const wchar_t* lnk, const wchar_t* target) {
    ComPtr<IShellLinkW> link;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.putVoid());
    if (FAILED(hr)) return hr;
    hr = link->SetPath(target);
    if (SUCCEEDED(hr)) {
        ComPtr<IPersistFile> file;
        hr = link->QueryInterface(IID_IPersistFile, file.putVoid());
        if (SUCCEEDED(hr)) hr = file->Save(lnk, TRUE);
    }
    return hr;
}

struct LinkReadOut {
    wchar_t target[32768];
    wchar_t args[32768];
};

HRESULT __stdcall readLinkCall(const wchar_t* lnk, LinkReadOut* out) {
    ComPtr<IShellLinkW> link;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.putVoid());
    if (FAILED(hr)) return hr;
    {
        ComPtr<IPersistFile> file;
        hr = link->QueryInterface(IID_IPersistFile, file.putVoid());
        if (SUCCEEDED(hr)) hr = file->Load(lnk, STGM_READ);
    }
    if (SUCCEEDED(hr)) hr = link->GetPath(out->target, int(std::size(out->target)), nullptr, SLGP_RAWPATH);
    // A link to a shell object has no file-system path: the call reports S_FALSE and an empty text.
    if (SUCCEEDED(hr)) hr = link->GetArguments(out->args, int(std::size(out->args)));
    return hr;
}

std::string hresultText(uint32_t hr) {
    if (hr == kGuardedFault) return "快捷方式处理程序崩溃";
    return win32Message(hr);
}

std::string stemOfItem(const std::string& item) {
    // The extension is the text from the last "." after the last separator (folders included).
    const std::string base = baseName(item);
    const size_t dot = base.rfind('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

}  // namespace

Status createShortcutAt(const std::string& lnkPath, const std::string& target) {
    const ShellApartment apartment;
    const std::wstring wlnk = toWide(lnkPath), wtarget = toWide(target);
    const uint32_t hr = guardedCall(&writeLinkCall, wlnk.c_str(), wtarget.c_str());
    if (FAILED(HRESULT(hr)) || hr == kGuardedFault) return fail("创建快捷方式失败: " + hresultText(hr));
    // The shell reports success for what it did not write on some file systems: the file must be there.
    if (!pathExists(lnkPath)) return fail("创建快捷方式失败: 文件未写入 (" + lnkPath + ")");
    return {};
}

Result<ShortcutTarget> readShortcut(const std::string& lnkPath) {
    const ShellApartment apartment;
    auto out = std::make_unique<LinkReadOut>();
    out->target[0] = out->args[0] = L'\0';
    const std::wstring wlnk = toWide(lnkPath);
    const uint32_t hr = guardedCall(&readLinkCall, wlnk.c_str(), out.get());
    if (FAILED(HRESULT(hr)) || hr == kGuardedFault) return fail(hresultText(hr));
    out->target[std::size(out->target) - 1] = out->args[std::size(out->args) - 1] = L'\0';
    return ShortcutTarget{toUtf8(out->target), toUtf8(out->args)};
}

Result<std::string> createShortcutBeside(const std::string& item) {
    // A write beside the item: the path checks of every change (blank, relative and device paths
    // refused), an item that is there, and a shortcut name that is a name of its own.
    auto resolved = resolveChangePath(trim(item));
    if (!resolved) return std::unexpected(resolved.error());
    const std::string path = *resolved;
    if (locationKindOf(path) != LocationKind::Local) return fail("此位置不支持创建快捷方式");
    const std::string dir = parentDir(path);
    if (locationKindOf(dir) != LocationKind::Local || dir.empty() || dir == path || baseName(path).empty())
        return fail("不能为驱动器或共享的根目录创建快捷方式");
    if (auto st = statNoFollow(path); !st) return fail("创建快捷方式失败: 目标不存在（" + path + "）");
    auto valid = validateName(baseName(path) + ".lnk");
    if (!valid) return fail("创建快捷方式失败: " + valid.error().message());
    auto name = uniqueNameInDir(dir, baseName(path) + ".lnk");
    if (!name) return std::unexpected(name.error());
    const std::string lnk = joinPath(dir, *name);
    if (auto made = createShortcutAt(lnk, path); !made) return std::unexpected(made.error());
    return lnk;
}

Result<std::string> resolveShortcutTarget(const std::string& lnkPath) {
    auto link = readShortcut(trim(lnkPath));
    if (!link) return std::unexpected(link.error());
    std::string target = trim(link->target);
    if (target.empty()) return fail("该快捷方式的目标无效或已失效");
    return target;
}

Result<std::string> createShortcutOnDesktop(const std::string& item, const std::string& desktopDir) {
    std::string desktop = desktopDir;
    if (desktop.empty()) {
        auto known = knownFolderPath(FOLDERID_Desktop, false, "无法定位桌面");
        if (!known) return std::unexpected(known.error());
        desktop = *known;
    }
    const std::string base = stemOfItem(trim(item));
    for (int n = 1; n <= 52; ++n) {
        const std::string name = n == 1 ? base + " - 快捷方式.lnk" : base + " - 快捷方式 (" + std::to_string(n) + ").lnk";
        if (nameExistsIn(desktop, name)) continue;
        const std::string lnk = joinPath(desktop, name);
        if (auto made = createShortcutAt(lnk, trim(item)); !made) return std::unexpected(made.error());
        return lnk;
    }
    return fail("桌面快捷方式数量过多");
}

}  // namespace tarvok
