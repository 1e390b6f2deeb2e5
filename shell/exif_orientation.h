// The turn or flip that shows a picture upright for the orientation a camera records in its Exif
// block (tag 0x0112; read by jpegOrientation of fs/image_metadata.h). The system's decoders give
// the pixels as stored, so a thumbnail applies the orientation itself.
#pragma once
#include "shell/rgba_image.h"

namespace tarvok {

// The image turned and flipped for the orientation (1 or an unknown value: unchanged).
RgbaImage applyOrientation(const RgbaImage& image, int orientation);

}  // namespace tarvok
