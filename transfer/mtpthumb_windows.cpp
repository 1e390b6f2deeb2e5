// Device thumbnails through the shell's image factory: a real thumbnail only, never an icon.
#include <algorithm>

#include <fmt/format.h>

#include "base/diag_windows.h"
#include "base/handles.h"
#include "shell/icon_image.h"
#include "shell/shell_windows.h"
#include "transfer/mtpdev_windows.h"

namespace tarvok {

// Every failure gives an empty string with its cause in the diagnostic log; a folder gives one
// without a log line. The work itself reports success in each case, so the error branch at the end
// speaks only for the session.
std::string Devices::thumb(const std::string& path, int size) {
    // A request for 0 becomes 32, one for 1000 becomes 256.
    size = std::clamp(size, 32, 256);
    std::string out;
    Status st = mtpShellSession([&](IShellFolder* desktop) -> Status {
        auto item = resolve(desktop, path, false);
        if (!item) {
            cmdDiag("[mtp] thumb 解析失败：" + item.error().message() + " ← " + path);
            return {};
        }
        if (item->isDir) return {};
        ShellPtr<IShellItemImageFactory> factory;
        uint32_t hr = guardedCall(&SHCreateItemFromIDList, item->abs.get(), &IID_IShellItemImageFactory, factory.put());
        if (hr != 0 || !factory) {
            factory.detach();
            cmdDiag(fmt::format("[mtp] thumb SHCreateItemFromIDList hr={:#x} ← {}", hr, path));
            return {};
        }
        HBITMAP bitmap = nullptr;
        // SIZE is two 32-bit fields, passed on 64-bit Windows in one register, width low and
        // height high: 96 gives 0x0000006000000060.
        const uintptr_t sizeWord = uintptr_t(uint32_t(size)) | (uintptr_t(uint32_t(size)) << 32);  // SIZE by value
        // Slots 0 to 2 belong to IUnknown, so slot 3 is GetImage, the factory's first own method.
        hr = guardedCall(comSlot(factory.get(), 3), factory.get(), sizeWord,
                         uintptr_t(SIIGBF_BIGGERSIZEOK | SIIGBF_THUMBNAILONLY), &bitmap);
        std::optional<NRGBA> image;
        if (hr == 0 && bitmap) {
            // Owned from here, so the bitmap is deleted on leaving the block, once its pixels are
            // converted.
            const UniqueBitmap owned(bitmap);
            image = bitmapToNRGBA(owned.get());
        }
        // A picture of one pixel is a placeholder (Wine's factory answers so), not a thumbnail.
        if (hr != 0 || !image || image->width <= 1 || image->height <= 1) {
            cmdDiag(fmt::format("[mtp] thumb GetImage hr={:#x} size={} ← {}", hr, size, path));
            return {};
        }
        out = nrgbaToPNGBase64(image);
        if (out.empty()) cmdDiag("[mtp] thumb 位图转 PNG 失败 ← " + path);
        return {};
    });
    if (!st) cmdDiag("[mtp] thumb 会话失败：" + st.error().message() + " ← " + path);
    return out;
}

}  // namespace tarvok
