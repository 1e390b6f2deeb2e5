// PNG and JPEG encoding of an RGBA raster (our own encoders, the same on every
// system: the platform's imaging component does not encode JPEG everywhere).
#pragma once
#include <string>

#include "base/error.h"
#include "shell/rgba_image.h"

namespace tarvok {

// The PNG file of the image, with its alpha (a premultiplied raster is converted back first).
Result<std::string> encodePng(const RgbaImage& image);
// The JPEG file of the image at `quality` (1..100); alpha is dropped.
Result<std::string> encodeJpeg(const RgbaImage& image, int quality);

// The straight-alpha form of a premultiplied raster (the raster itself when already straight).
RgbaImage toStraightAlpha(const RgbaImage& image);

}  // namespace tarvok
