// Scaling of RGBA rasters for thumbnails and icons. `scaleImage` is the plain box
// filter on premultiplied values; `resizeImage` scales to an exact size with a
// Catmull-Rom kernel (stb's resizer), which looks right where the system's scaler
// is nearest-neighbour (Wine).
#pragma once
#include "shell/rgba_image.h"

namespace tarvok {

// Within `limit` pixels on the longer side: the image unchanged when it already fits, else a new
// premultiplied raster of w*f by h*f (f = limit / longer side, each side truncated and at least 1),
// each output pixel the average of its box of source pixels.
RgbaImage scaleImage(const RgbaImage& image, int limit);

// The size a raster of w x h takes to fit within `limit` on its longer side (truncated, at least 1).
void fitWithin(int w, int h, int limit, int& outW, int& outH);

// The image scaled to exactly width x height with a Catmull-Rom kernel; keeps the image's alpha form.
RgbaImage resizeImage(const RgbaImage& image, int width, int height);

}  // namespace tarvok
