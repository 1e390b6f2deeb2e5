// Decoding images with the system's imaging component: a file for its thumbnail, and the bytes
// of `decodeImage` (shell/image_decode.h).
// Only the system's own decoders of PNG, JPEG and GIF are used (created by their
// class, never a codec that some other program registered), so no foreign code
// runs here. Large frames are scaled with our Catmull-Rom resizer: the system's
// scaler is nearest-neighbour on some systems (Wine).
#pragma once
#include <string>

#include "base/error.h"
#include "shell/image_decode.h"
#include "shell/rgba_image.h"

namespace tarvok {

// The first frame of the file, decoded by the system's decoder for `format`, as a straight-alpha
// RGBA raster no larger than `side` on its longer side. Errors carry the failing step and its
// result code ("WIC 打开解码器 hr=...").
Result<RgbaImage> wicThumbImage(const std::string& path, ImageFormat format, int side);

}  // namespace tarvok
