/*
 * Opens a read stream for one item, chosen by the kind of its path. Local paths are opened as
 * files; device paths are first asked for the shell's own stream and, if that fails, copied into a
 * staging subfolder whose copy is opened instead. Staged copies are not deleted when their stream
 * closes: cleanDragOutTemp removes them later, judging by age alone.
 */
#include "transfer/item_streams_windows.h"

#include <shlwapi.h>

#include <chrono>

#include <fmt/format.h>

#include "base/diag_windows.h"
#include "base/handles.h"
#include "base/paths.h"
#include "base/text.h"
#include "fs/tree_walk_windows.h"
#include "fs/paths.h"
#include "transfer/mtpdev_windows.h"

namespace tarvok {

namespace {

Result<IStream*> localStream(const std::string& path) {
    IStream* stream = nullptr;
    // Sharing denies nothing, so other programs may go on reading and writing the file while the
    // stream is open; with FALSE for creation, a missing file is an error.
    const HRESULT hr = SHCreateStreamOnFileEx(toWide(path).c_str(), STGM_READ | STGM_SHARE_DENY_NONE, 0, FALSE, nullptr, &stream);
    if (FAILED(hr) || !stream)
        return fail(fmt::format("SHCreateStreamOnFileEx({}) 失败 (hr=0x{:08X})", path, static_cast<uint32_t>(hr)));
    return stream;
}

Result<IStream*> stagedDeviceStream(Devices* devices, const std::string& path) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The clock reading gives each staging its own subfolder, so a later a.jpg does not meet an
    // earlier one.
    const std::string dir = joinPath(dragOutTempDir(), fmt::format("s{}", ns));
    if (auto st = createDirs(dir); !st) return fail(Error::wrap("创建中转目录失败: " + st.error().message(), st.error()));
    auto copied = mtpCopyOrMoveOne(devices, "copy", path, dir);
    if (!copied) return fail(Error::wrap("设备文件落地中转失败: " + copied.error().message(), copied.error()));
    return localStream(*copied);
}

// The device item's own stream, read straight from the device.
Result<IStream*> directDeviceStream(Devices* devices, const std::string& path) {
    auto pidl = mtpAbsPidl(devices, path);
    if (!pidl) return fail(pidl.error());
    return shellItemStream(pidl->get());
}

}  // namespace

std::string dragOutTempDir() { return joinPath(tempDir(), "tarvok-drag-out"); }

Result<IStream*> streamForItem(Devices* devices, const std::string& path) {
    if (!isMtpPath(path)) return localStream(path);
    // A failure to resolve the path and a failure to open the stream both lead to staging; the
    // first error is only logged, and the caller sees the staging error if that fails too.
    auto direct = directDeviceStream(devices, path);
    if (direct) return direct;
    cmdDiag("[mtp] BHID_Stream 不可用，改走落地中转: " + direct.error().message());
    return stagedDeviceStream(devices, path);
}

void cleanDragOutTemp() {
    const std::string dir = dragOutTempDir();
    WIN32_FIND_DATAW fd{};
    UniqueFind h(FindFirstFileW(toWide(joinPath(dir, "*")).c_str(), &fd));
    if (!h) return;
    FILETIME nowFt{};
    GetSystemTimeAsFileTime(&nowFt);
    const uint64_t now = (uint64_t(nowFt.dwHighDateTime) << 32) | nowFt.dwLowDateTime;
    // FILETIME counts units of 100 ns, 10,000,000 to the second, so two hours are 72,000,000,000.
    const uint64_t twoHours = 2ull * 3600 * 10'000'000;
    do {
        const std::wstring name = fd.cFileName;
        // Without this, removeTree could be handed the staging folder itself or its parent.
        if (name == L"." || name == L"..") continue;
        const uint64_t t = (uint64_t(fd.ftLastWriteTime.dwHighDateTime) << 32) | fd.ftLastWriteTime.dwLowDateTime;
        // Adding to `t` rather than subtracting it from `now` keeps an entry stamped in the future
        // from wrapping round to a huge age.
        if (t + twoHours < now) (void)removeTree(joinPath(dir, toUtf8(name)));
    } while (FindNextFileW(h.get(), &fd));
}

}  // namespace tarvok
