/*
 * Drives one handler through a fixed order of COM calls: create, initialise, fill the menu, find
 * the item, invoke. Each step is a small free function with plain arguments and a uint32_t result,
 * the form in which guardedCall is given them here. Only the results of creating and invoking
 * decide the outcome directly; the steps between are judged by what the menu then holds. The
 * calling thread must already have COM initialised.
 */
#include "menus/comhandler_invoke_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <fmt/format.h>

#include "base/cmdline_windows.h"
#include "base/diag_windows.h"
#include "base/guarded_call.h"
#include "base/text.h"
#include "menus/menu_labels.h"
#include "menus/menu_snapshots.h"

namespace tarvok {

namespace {

// Starting at 1 leaves 0 free to mean "not found" in locateByLabels.
constexpr UINT kFirstCmd = 1;
constexpr UINT kLastCmd = 0x7fff;

struct MenuOwner {
    HMENU menu = CreatePopupMenu();
    ~MenuOwner() {
        if (menu) DestroyMenu(menu);
    }
};

uint32_t createHandler(const CLSID* clsid, void** out) {
    return uint32_t(CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IContextMenu, out));
}

// IShellExtInit::Initialize with a data object of the one path (no folder, no class key).
uint32_t initForPath(IContextMenu* menu, const wchar_t* path) {
    IShellExtInit* init = nullptr;
    // Lacking IShellExtInit is no error: such a handler is asked for its menu without having been
    // given the path.
    if (FAILED(menu->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init))) || !init) return 0;
    IShellItem* item = nullptr;
    IDataObject* data = nullptr;
    HRESULT hr = SHCreateItemFromParsingName(path, nullptr, IID_IShellItem, reinterpret_cast<void**>(&item));
    if (SUCCEEDED(hr)) hr = item->BindToHandler(nullptr, BHID_DataObject, IID_IDataObject, reinterpret_cast<void**>(&data));
    if (SUCCEEDED(hr) && data) hr = init->Initialize(nullptr, data, nullptr);
    if (data) data->Release();
    if (item) item->Release();
    init->Release();
    return uint32_t(hr);
}

uint32_t queryMenu(IContextMenu* menu, HMENU hmenu) {
    return uint32_t(menu->QueryContextMenu(hmenu, 0, kFirstCmd, kLastCmd, 0));
}

// Lets a handler fill a submenu it fills on demand.
uint32_t initPopup(IContextMenu* menu, HMENU sub, UINT index) {
    IContextMenu3* m3 = nullptr;
    IContextMenu2* m2 = nullptr;
    HRESULT hr = S_OK;
    // The older interface is asked for only when the newer one is absent. With neither, the
    // submenu stays as it is and S_OK is returned.
    if (SUCCEEDED(menu->QueryInterface(IID_IContextMenu3, reinterpret_cast<void**>(&m3))) && m3) {
        LRESULT res = 0;
        hr = m3->HandleMenuMsg2(WM_INITMENUPOPUP, WPARAM(sub), LPARAM(index), &res);
        m3->Release();
    } else if (SUCCEEDED(menu->QueryInterface(IID_IContextMenu2, reinterpret_cast<void**>(&m2))) && m2) {
        hr = m2->HandleMenuMsg(WM_INITMENUPOPUP, WPARAM(sub), LPARAM(index));
        m2->Release();
    }
    return uint32_t(hr);
}

uint32_t invoke(IContextMenu* menu, UINT offset) {
    CMINVOKECOMMANDINFO info{};
    info.cbSize = sizeof info;
    // A pointer value with only its low 16 bits in use tells the handler that this is a command
    // offset, not the text of a verb.
    info.lpVerb = MAKEINTRESOURCEA(offset);
    info.nShow = SW_SHOWNORMAL;
    return uint32_t(menu->InvokeCommand(&info));
}

struct MenuEntry {
    std::string label;
    UINT id = 0;
    HMENU sub = nullptr;
    bool separator = false;
};

MenuEntry entryAt(HMENU menu, int index) {
    MenuEntry e;
    wchar_t text[512] = {};
    MENUITEMINFOW mii{};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_FTYPE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
    mii.dwTypeData = text;
    mii.cch = UINT(std::size(text) - 1);
    if (!GetMenuItemInfoW(menu, UINT(index), TRUE, &mii)) return e;
    e.separator = (mii.fType & MFT_SEPARATOR) != 0;
    e.id = mii.wID;
    e.sub = mii.hSubMenu;
    e.label = stripMenuAccel(trim(toUtf8(text)));
    return e;
}

// The command identifier the label path names in the filled menu; 0 when it is not there.
UINT locateByLabels(IContextMenu* handler, HMENU menu, const std::vector<std::string>& labels) {
    // Each label picks the first matching item of the current level. For {"Send", "Mail"}, "Send"
    // must have a submenu, which becomes the next level, and "Mail" must have none, so its
    // identifier is returned. Both sides of the comparison are trimmed and stripped of
    // accelerators alike.
    HMENU level = menu;
    for (size_t depth = 0; depth < labels.size(); ++depth) {
        const std::string want = stripMenuAccel(trim(labels[depth]));
        const int count = GetMenuItemCount(level);
        bool found = false;
        for (int i = 0; i < count && !found; ++i) {
            MenuEntry e = entryAt(level, i);
            if (e.separator || e.label != want) continue;
            found = true;
            if (depth + 1 == labels.size()) return e.sub ? 0 : e.id;
            if (!e.sub) return 0;
            // A submenu may stay empty until it is opened, so the handler is told of the opening
            // before the next pass counts its items.
            guardedCall(&initPopup, handler, e.sub, uintptr_t(i));
            level = e.sub;
        }
        if (!found) return 0;
    }
    return 0;
}

std::string joined(const std::vector<std::string>& labels) {
    std::string out = "[";
    for (size_t i = 0; i < labels.size(); ++i) out += (i ? " " : "") + labels[i];
    return out + "]";
}

}  // namespace

Status invokeComHandlerItem(const std::string& clsidText, const std::string& path, uint32_t cmdId,
                            const std::vector<std::string>& labels) {
    const auto parsed = parseGUIDString(clsidText);
    if (!parsed) return fail("处理器 CLSID 无效");
    const CLSID clsid = *parsed;

    IContextMenu* handler = nullptr;
    const uint32_t hr = guardedCall(&createHandler, &clsid, reinterpret_cast<void**>(&handler));
    if (hr != 0 || !handler) return fail(fmt::format("处理器加载失败 (hr=0x{:08X})", hr));
    struct Release {
        IContextMenu* p;
        ~Release() { guardedRelease(p); }
    } release{handler};

    std::wstring wpath = toWide(path);
    if (!path.empty()) guardedCall(&initForPath, handler, wpath.c_str());
    MenuOwner menu;
    if (!menu.menu) return fail(lastError("CreatePopupMenu"));
    guardedCall(&queryMenu, handler, menu.menu);

    uint32_t id = cmdId;
    if (!labels.empty()) {
        const UINT located = locateByLabels(handler, menu.menu, labels);
        if (located) {
            cmdDiag(fmt::format("[invoke] 处理器 {} 标签定位命中 {} → wID={}（缓存 idx={}）", clsidText, joined(labels), located, cmdId));
            id = located;
        } else {
            // The cached identifier may now name another item: never run it.
            cmdDiag(fmt::format("[invoke] 处理器 {} 标签定位未命中 {}，菜单已变化，不按缓存 idx={} 执行", clsidText, joined(labels), cmdId));
            return fail("系统菜单项已失效，请重试");
        }
    }
    // Without labels the caller's cmdId arrives here unchecked, so 0 is stopped at this point.
    // GetMenuItemCount gives -1 on failure, so the last test covers an unreadable menu as well as
    // an empty one.
    if (id < kFirstCmd || id > 32766 || GetMenuItemCount(menu.menu) <= 0) return fail("系统菜单项已失效，请重试");

    // Handlers count their commands from 0, menu identifiers from kFirstCmd: identifier 5 is
    // invoked as offset 4.
    const uint32_t r = guardedCall(&invoke, handler, uintptr_t(id - kFirstCmd));
    if (r == kGuardedFault) return fail("系统菜单项执行异常（受限环境）");
    // S_OK and S_FALSE both count as success.
    if (r == 0 || r == 1) return {};
    return fail(fmt::format("InvokeCommand 失败 (hr=0x{:08X})", r));
}

}  // namespace tarvok
