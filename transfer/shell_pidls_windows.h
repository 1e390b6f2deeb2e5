// Absolute item identifier lists of paths for the shell's own data objects: made by the shell's
// parse of the path (or the device resolution for device paths) and freed with the shell's ILFree,
// both through the guarded call, since the shell may hand them to namespace extensions.
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <shtypes.h>

#include <memory>
#include <span>
#include <string>

#include "base/error.h"

namespace tarvok {

class Devices;

// Frees every list that is not null with ILFree, each through the guarded call.
void releasePidls(std::span<ITEMIDLIST* const> lists);

struct ReleasePidl {
    void operator()(ITEMIDLIST* p) const {
        ITEMIDLIST* const one[] = {p};
        releasePidls(one);
    }
};
// One list owned; freed through releasePidls.
using ShellPidl = std::unique_ptr<ITEMIDLIST, ReleasePidl>;

// The absolute list of a path: device paths through the device resolution of `devices`, any
// other path through SHParseDisplayName. Errors "路径不可用: %s" (a NUL character in the path)
// and "SHParseDisplayName(%s) 失败 (hr=0x%08X)".
Result<ShellPidl> shellPidlOfPath(Devices* devices, const std::string& path);

}  // namespace tarvok
