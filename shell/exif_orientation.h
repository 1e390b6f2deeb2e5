// The orientation a camera records in a JPEG's Exif block (tag 0x0112), and the
// turn or flip that shows the picture upright. The system's decoders give the
// pixels as stored, so a thumbnail applies the orientation itself.
#pragma once
#include <string_view>

#include "shell/rgba_image.h"

namespace tarvok {

// 1..8 as the Exif standard numbers them; 1 (as stored) when the bytes carry none. `head` is the
// start of the file (the Exif block comes before the image data).
int jpegOrientation(std::string_view head);

// The image turned and flipped for the orientation (1 or an unknown value: unchanged).
RgbaImage applyOrientation(const RgbaImage& image, int orientation);

}  // namespace tarvok
