// Our own decoders of PNG, JPEG and GIF (first frame), for files the system's
// imaging component can't read. Refuse, before decoding, images whose header
// claims more than kMaxRasterBytes of pixels.
#pragma once
#include <string>
#include <string_view>

#include "base/error.h"
#include "shell/rgba_image.h"

namespace tarvok {

enum class ImageFormat { Png, Jpeg, Gif };

// The image in straight-alpha RGBA; fails when the bytes are not an image of that format.
Result<RgbaImage> decodeImage(std::string_view bytes, ImageFormat format);

}  // namespace tarvok
