/*
 * Copies a picture pixel by pixel to where its orientation code puts it. Each source position maps
 * to one destination position, and codes 5 to 8 also exchange the sides, so the result has the
 * same number of pixels.
 */
#include "shell/exif_orientation.h"

#include <cstring>

namespace tarvok {

RgbaImage applyOrientation(const RgbaImage& image, int orientation) {
    if (orientation < 2 || orientation > 8 || image.empty()) return image;
    const int w = image.width, h = image.height;
    const bool swap = orientation >= 5;  // 5..8 exchange width and height
    RgbaImage out;
    out.width = swap ? h : w;
    out.height = swap ? w : h;
    out.premultiplied = image.premultiplied;
    out.pixels.resize(image.pixels.size());
    for (int y = 0; y < h; ++y) {
        // With w=4, h=3 and orientation 6 the output is 3 wide and 4 high: source (0,0) lands at
        // (2,0), the top right, and (3,2) at (0,3).
        for (int x = 0; x < w; ++x) {
            int dx = x, dy = y;
            switch (orientation) {
                case 2: dx = w - 1 - x; break;                     // mirrored
                case 3: dx = w - 1 - x, dy = h - 1 - y; break;     // turned 180
                case 4: dy = h - 1 - y; break;                     // mirrored vertically
                case 5: dx = y, dy = x; break;                     // transposed
                case 6: dx = h - 1 - y, dy = x; break;             // turned 90 clockwise
                case 7: dx = h - 1 - y, dy = w - 1 - x; break;     // transversed
                case 8: dx = y, dy = w - 1 - x; break;             // turned 90 counter-clockwise
            }
            std::memcpy(&out.pixels[(size_t(dy) * out.width + dx) * 4], &image.pixels[(size_t(y) * w + x) * 4], 4);
        }
    }
    return out;
}

}  // namespace tarvok
