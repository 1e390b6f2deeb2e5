#include "shell/image_scale.h"

#include <algorithm>
#include <cstdint>

#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop

namespace tarvok {

void fitWithin(int w, int h, int limit, int& outW, int& outH) {
    outW = w;
    outH = h;
    if (w <= 0 || h <= 0 || limit <= 0 || (limit >= w && limit >= h)) return;
    const double f = double(limit) / double(std::max(w, h));
    outW = std::max(1, int(double(w) * f));
    outH = std::max(1, int(double(h) * f));
}

RgbaImage scaleImage(const RgbaImage& image, int limit) {
    const int w = image.width, h = image.height;
    if (image.empty() || (limit >= w && limit >= h)) return image;
    int W, H;
    fitWithin(w, h, limit, W, H);
    RgbaImage out;
    out.width = W;
    out.height = H;
    out.premultiplied = true;
    out.pixels.assign(size_t(W) * size_t(H) * 4, 0);
    const uint8_t* src = image.pixels.data();
    // Premultiplied 8-bit value of one source channel.
    auto pre = [&](size_t i, int c) -> uint32_t {
        if (image.premultiplied || c == 3) return src[i + c];
        const uint32_t v16 = src[i + c] * 0x101u, a16 = src[i + 3] * 0x101u;
        return (v16 * a16 / 0xFFFFu) >> 8;
    };
    for (int y = 0; y < H; ++y) {
        const int y0 = int(int64_t(y) * h / H);
        const int y1 = std::max(y0 + 1, int(int64_t(y + 1) * h / H));
        for (int x = 0; x < W; ++x) {
            const int x0 = int(int64_t(x) * w / W);
            const int x1 = std::max(x0 + 1, int(int64_t(x + 1) * w / W));
            uint64_t sum[4] = {0, 0, 0, 0};
            for (int sy = y0; sy < y1; ++sy) {
                for (int sx = x0; sx < x1; ++sx) {
                    const size_t i = (size_t(sy) * size_t(w) + size_t(sx)) * 4;
                    for (int c = 0; c < 4; ++c) sum[c] += pre(i, c);
                }
            }
            const uint64_t n = uint64_t(y1 - y0) * uint64_t(x1 - x0);
            uint8_t* d = &out.pixels[(size_t(y) * size_t(W) + size_t(x)) * 4];
            for (int c = 0; c < 4; ++c) d[c] = uint8_t(sum[c] / n);
        }
    }
    return out;
}

RgbaImage resizeImage(const RgbaImage& image, int width, int height) {
    if (image.empty() || (width == image.width && height == image.height)) return image;
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.premultiplied = image.premultiplied;
    out.pixels.assign(size_t(width) * size_t(height) * 4, 0);
    const int flags = image.premultiplied ? STBIR_FLAG_ALPHA_PREMULTIPLIED : 0;
    stbir_resize_uint8_generic(image.pixels.data(), image.width, image.height, image.width * 4, out.pixels.data(), width,
                               height, width * 4, 4, 3, flags, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM,
                               STBIR_COLORSPACE_LINEAR, nullptr);
    return out;
}

}  // namespace tarvok
