/*
 * Turns a path into an absolute list with one owner, by device resolution or by the shell's
 * parser, and frees single lists and arrays through the same function.
 */
#include "transfer/shell_pidls_windows.h"

#include <shlobj.h>

#include <fmt/format.h>

#include "base/guarded_call.h"
#include "base/text.h"
#include "transfer/mtp_paths.h"
#include "transfer/mtpdev_windows.h"

namespace tarvok {

void releasePidls(std::span<ITEMIDLIST* const> lists) {
    for (ITEMIDLIST* p : lists)
        if (p) guardedCall(&ILFree, p);
}

Result<ShellPidl> shellPidlOfPath(Devices* devices, const std::string& path) {
    if (isMtpPath(path)) {
        auto device = mtpAbsPidl(devices, path);
        if (!device) return fail(device.error());
        return ShellPidl(device->release());
    }
    // The shell reads up to the first NUL, so a path with one inside would silently name a
    // different, shorter path.
    if (path.find('\0') != std::string::npos) return fail("路径不可用: " + path);
    const std::wstring wide = toWide(path);
    PIDLIST_ABSOLUTE pidl = nullptr;
    const uint32_t hr = guardedCall(&SHParseDisplayName, wide.c_str(), uintptr_t(0), &pidl, uintptr_t(0), uintptr_t(0));
    if (hr != 0 || !pidl) return fail(fmt::format("SHParseDisplayName({}) 失败 (hr=0x{:08X})", path, hr));
    return ShellPidl(pidl);
}

}  // namespace tarvok
