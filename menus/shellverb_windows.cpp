/*
 * Runs one command of a path's system context menu, found by its verb. `invokeShellVerb` hands
 * `SystemContextMenus::use` a callback that fills a popup from the object, walks the top-level
 * items in order and compares each one's verb and label with the wanted verb. The first match is
 * invoked and its result is final: a failure does not move the search on to later items. Every
 * outcome writes one diagnostic line.
 */
#include "menus/shellverb_windows.h"

#include <chrono>
#include <cstring>

#include "base/diag_windows.h"
#include "base/paths.h"
#include "base/text.h"
#include "menus/shellmenu_windows.h"
#include "shell/elevate_windows.h"

namespace tarvok {

namespace {

// Compared with the result of a guarded call to tell a fault inside the handler from a failure
// code that the handler returned itself.
constexpr uint32_t kGuardFault = 0xdead0001;
constexpr uint32_t kCancelledHr = 0x800704C7;  // HRESULT_FROM_WIN32(ERROR_CANCELLED)

std::string lowerAscii(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// The label counts only for "runas", so an item with no verb labelled "Run as Administrator"
// matches "runas" but never "open".
bool matches(const std::string& itemVerb, const std::string& label, const std::string& verb) {
    if (iequalsAscii(itemVerb, verb)) return true;
    if (!iequalsAscii(verb, "runas")) return false;
    return label.find("以管理员身份运行") != std::string::npos ||
           lowerAscii(label).find("run as administrator") != std::string::npos;
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

std::string elapsedText(std::chrono::steady_clock::time_point t0) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    return std::to_string(ms) + "ms";
}

}  // namespace

std::string ctxVerbAt(IContextMenu* menu, UINT id) {
    wchar_t wide[128] = {};
    // The size is given in characters, not bytes, so it is 128 for this array although the pointer
    // is cast to `char*`.
    if (guardedGetCommandString(menu, id, GCS_VERBW, reinterpret_cast<char*>(wide), 128) == 0) {
        // Ends the text even if the handler filled the whole buffer without a terminator. An empty
        // wide answer falls through to the narrow form.
        wide[127] = 0;
        if (wide[0]) return toUtf8(wide);
    }
    char narrow[128] = {};
    if (guardedGetCommandString(menu, id, GCS_VERBA, narrow, 128) == 0) {
        return std::string(narrow, strnlen(narrow, sizeof narrow));
    }
    return {};
}

Status invokeShellVerb(SystemContextMenus& menus, const std::string& path, const std::string& verb) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string name = baseName(path);
    // Set once the callback runs. The callback logs its own failures, so the check at the end logs
    // only a failure to obtain the object.
    bool acquired = false;
    Status st = menus.use(path, [&](IContextMenu* menu) -> Status {
        acquired = true;
        auto filled = populateMenu(menu);
        if (!filled) {
            cmdDiag(fmt::sprintf("[openverb] %s populateMenu 失败 verb=%s 耗时=%s err=%s", name, verb, elapsedText(t0),
                                 filled.error().message()));
            return std::unexpected(filled.error());
        }
        // `filled` owns the menu; this handle is valid only until the callback returns.
        HMENU popup = filled->first.get();
        const int count = GetMenuItemCount(popup);
        for (int pos = 0; pos < count; ++pos) {
            MENUITEMINFOW mi{};
            mi.cbSize = sizeof mi;
            mi.fMask = MIIM_ID;
            if (!GetMenuItemInfoW(popup, UINT(pos), TRUE, &mi) || mi.wID == 0) continue;
            const UINT id = mi.wID;
            if (!matches(ctxVerbAt(menu, id), menuLabelAt(menu, popup, pos), verb)) continue;

            CMINVOKECOMMANDINFO ci{};
            ci.cbSize = sizeof ci;
            ci.hwnd = menus.ownerWindow();
            // The identifier travels in the pointer's low word, which is how `InvokeCommand` tells
            // a command offset from a verb string.
            ci.lpVerb = MAKEINTRESOURCEA(id);
            ci.nShow = SW_SHOWNORMAL;
            const uint32_t hr = guardedInvokeCommand(menu, &ci);
            // Must precede the general failure branch, which would report a fault as an ordinary
            // `InvokeCommand` error.
            if (hr == kGuardFault) {
                cmdDiag(fmt::sprintf("[openverb] %s invoke SEH 异常 wID=%d verb=%s", name, int(id), quoted(verb)));
                return fail("系统菜单项执行异常（受限环境）");
            }
            if (hr == 0) {
                cmdDiag(fmt::sprintf("[openverb] %s invoke OK wID=%d verb=%s 耗时=%s", name, int(id), quoted(verb),
                                     elapsedText(t0)));
                return {};
            }
            cmdDiag(fmt::sprintf("[openverb] %s invoke 失败 wID=%d verb=%s hr=0x%08X 耗时=%s", name, int(id), quoted(verb),
                                 hr, elapsedText(t0)));
            // Only 0x800704C7 carries the tag, so a caller can tell a declined prompt from other
            // failures.
            return fail(Error(fmt::sprintf("InvokeCommand 失败 (hr=0x%08X)", hr),
                              hr == kCancelledHr ? &errElevationCancelledTag : nullptr));
        }
        cmdDiag(fmt::sprintf("[openverb] %s 未找到 verb=%s（共 %d 项）耗时=%s", name, quoted(verb), count, elapsedText(t0)));
        return fail(fmt::sprintf("系统菜单中未找到 %s 项（共 %d 项）", quoted(verb), count));
    });
    if (!st && !acquired) {
        cmdDiag(fmt::sprintf("[openverb] %s getCtx 失败 verb=%s 耗时=%s err=%s", name, verb, elapsedText(t0),
                             st.error().message()));
    }
    return st;
}

}  // namespace tarvok
