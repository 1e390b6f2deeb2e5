/*
 * Shrinks RGBA rasters to a longest-side limit by averaging boxes of source pixels, or resamples
 * them to an exact size through stb's resizer, whose implementation is compiled privately into
 * this unit. The shrinking path takes its target size from fitWithin, brings colours to
 * premultiplied form through a lookup table, and sums whole boxes before dividing. Both paths
 * return the input unchanged when there is nothing to scale, so a result's alpha form must be read
 * from its `premultiplied` flag. Rows are taken as tightly packed, four bytes per pixel.
 */
#include "shell/image_scale.h"

#include <algorithm>
#include <cstdint>
#include <vector>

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

// A size that already fits, or a non-positive side or limit, passes through unchanged. Otherwise
// both sides take one factor: 1024 x 600 with limit 256 gives f = 0.25 and 256 x 150. The floor of
// 1 keeps very thin images alive: 1024 x 2 would give a height of 0.5, truncated to 0.
void fitWithin(int w, int h, int limit, int& outW, int& outH) {
    outW = w;
    outH = h;
    if (w <= 0 || h <= 0 || limit <= 0 || (limit >= w && limit >= h)) return;
    const double f = double(limit) / double(std::max(w, h));
    outW = std::max(1, int(double(w) * f));
    outH = std::max(1, int(double(h) * f));
}

namespace {

// premultiply[a][v]: the 8-bit colour value v times alpha a, through 16 bits as the box filter
// has always computed it.
const uint8_t (&premultiplyTable())[256][256] {
    // Built once, by the first call; the language makes this initialisation thread-safe. The
    // largest product, 65535 * 65535, still fits in 32 bits. With v = 200 and a = 128: 51400 *
    // 32896 / 65535 = 25800, and the shift by 8 gives 100. At a = 255 each v comes back unchanged.
    static const auto table = [] {
        static uint8_t t[256][256];
        for (uint32_t a = 0; a < 256; ++a)
            for (uint32_t v = 0; v < 256; ++v) t[a][v] = uint8_t(((v * 0x101u) * (a * 0x101u) / 0xFFFFu) >> 8);
        return &t;
    }();
    return *table;
}

}  // namespace

RgbaImage scaleImage(const RgbaImage& image, int limit) {
    const int w = image.width, h = image.height;
    if (image.empty() || (limit >= w && limit >= h)) return image;
    int W, H;
    fitWithin(w, h, limit, W, H);
    RgbaImage out;
    out.width = W;
    out.height = H;
    // Set whatever the input's form was, because the sums below are of premultiplied values.
    out.premultiplied = true;
    out.pixels.assign(size_t(W) * size_t(H) * 4, 0);
    const uint8_t* src = image.pixels.data();
    const auto& pre = premultiplyTable();
    // Each output column's box of source columns, worked out once.
    std::vector<int> xs0(static_cast<size_t>(W)), xs1(static_cast<size_t>(W));
    // The boxes tile the source row without gap or overlap, as each one ends where the next
    // begins: w = 10 and W = 4 give 0-2, 2-5, 5-7 and 7-10. The products go through 64 bits so
    // that wide images can't overflow, and the max keeps a box at least one column wide, so the
    // divisor below is never zero.
    for (int x = 0; x < W; ++x) {
        xs0[size_t(x)] = int(int64_t(x) * w / W);
        xs1[size_t(x)] = std::max(xs0[size_t(x)] + 1, int(int64_t(x + 1) * w / W));
    }
    std::vector<uint64_t> sums(size_t(W) * 4);
    for (int y = 0; y < H; ++y) {
        const int y0 = int(int64_t(y) * h / H);
        const int y1 = std::max(y0 + 1, int(int64_t(y + 1) * h / H));
        // One row of sums serves every output row in turn, so it must be cleared before each.
        std::fill(sums.begin(), sums.end(), 0);
        for (int sy = y0; sy < y1; ++sy) {
            const uint8_t* row = src + size_t(sy) * size_t(w) * 4;
            for (int x = 0; x < W; ++x) {
                uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
                const uint8_t* p = row + size_t(xs0[size_t(x)]) * 4;
                const uint8_t* end = row + size_t(xs1[size_t(x)]) * 4;
                if (image.premultiplied) {
                    for (; p < end; p += 4) s0 += p[0], s1 += p[1], s2 += p[2], s3 += p[3];
                } else {
                    for (; p < end; p += 4) {
                        // Weighting by alpha before averaging keeps the hidden colour of
                        // transparent pixels out of the result: opaque red beside a fully
                        // transparent green averages to (127, 0, 0, 127), with no green in it.
                        const uint8_t* t = pre[p[3]];
                        s0 += t[p[0]], s1 += t[p[1]], s2 += t[p[2]], s3 += p[3];
                    }
                }
                uint64_t* s = &sums[size_t(x) * 4];
                s[0] += s0, s[1] += s1, s[2] += s2, s[3] += s3;
            }
        }
        for (int x = 0; x < W; ++x) {
            // The number of source pixels in this box; it varies between neighbours when the sizes
            // don't divide evenly. The division below truncates, so a sum of 43 over 4 pixels
            // gives 10.
            const uint64_t n = uint64_t(y1 - y0) * uint64_t(xs1[size_t(x)] - xs0[size_t(x)]);
            const uint64_t* s = &sums[size_t(x) * 4];
            uint8_t* d = &out.pixels[(size_t(y) * size_t(W) + size_t(x)) * 4];
            for (int c = 0; c < 4; ++c) d[c] = uint8_t(s[c] / n);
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
    // Without the flag stb weights the colours by alpha itself, taking channel 3 as the alpha, and
    // returns straight values; with it the channels are filtered as they are. Either way the
    // output keeps the input's form. The linear colour space means the bytes are filtered without
    // any sRGB conversion.
    const int flags = image.premultiplied ? STBIR_FLAG_ALPHA_PREMULTIPLIED : 0;
    stbir_resize_uint8_generic(image.pixels.data(), image.width, image.height, image.width * 4, out.pixels.data(), width,
                               height, width * 4, 4, 3, flags, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM,
                               STBIR_COLORSPACE_LINEAR, nullptr);
    return out;
}

}  // namespace tarvok
