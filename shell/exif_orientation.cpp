#include "shell/exif_orientation.h"

#include <cstdint>
#include <cstring>

#include "fs/image_metadata.h"

namespace tarvok {

namespace {

uint32_t read16(std::string_view s, size_t at, bool little) {
    auto b = [&](size_t k) { return uint32_t(static_cast<unsigned char>(s[at + k])); };
    return little ? b(0) | b(1) << 8 : b(0) << 8 | b(1);
}

}  // namespace

int jpegOrientation(std::string_view head) {
    if (head.size() < 4 || static_cast<unsigned char>(head[0]) != 0xFF || static_cast<unsigned char>(head[1]) != 0xD8) return 1;
    size_t at = 2;
    while (at + 4 <= head.size()) {
        if (static_cast<unsigned char>(head[at]) != 0xFF) return 1;
        const unsigned marker = static_cast<unsigned char>(head[at + 1]);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return 1;  // image data: no Exif block before it
        const size_t len = read16(head, at + 2, false);
        if (len < 2) return 1;
        const size_t body = at + 4;
        if (marker == 0xE1 && body + 6 <= head.size() && head.substr(body, 6) == std::string_view("Exif\0\0", 6)) {
            const size_t end = std::min(head.size(), at + 2 + len);
            return exifOrientationOf(head.substr(body + 6, end - (body + 6)));
        }
        at += 2 + len;
    }
    return 1;
}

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
