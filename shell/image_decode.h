// Images in memory decoded by the system's own decoders of PNG, JPEG and GIF
// (first frame), the same as the files of shell/wicthumb_windows.h: the bytes come
// from files on disk, so no decoder of ours reads them in this process. Images
// whose header claims more than kMaxRasterBytes of pixels are refused before their
// pixels are read.
#pragma once
#include <string>
#include <string_view>

#include "base/error.h"
#include "shell/rgba_image.h"

namespace tarvok {

enum class ImageFormat { Png, Jpeg, Gif };

// The image in straight-alpha RGBA at its own size; fails when the bytes are not an image of that
// format. Implemented in shell/wicthumb_windows.cpp.
Result<RgbaImage> decodeImage(std::string_view bytes, ImageFormat format);

}  // namespace tarvok
