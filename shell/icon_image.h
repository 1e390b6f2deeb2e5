// Pixel images of icons and pictures: the straight-alpha RGBA raster that the shell conversions
// pass around, its PNG text form, the box of its visible content, the icon canvas normalisation,
// and a good-quality scaler (Catmull-Rom; the platform's own scaler under Wine only picks the
// nearest pixel). Pure functions of their inputs; any thread may call them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvok {

// Straight (not premultiplied) alpha; red, green, blue, alpha bytes per pixel, rows top to bottom.
struct NRGBA {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pix;  // width * height * 4

    NRGBA() = default;
    NRGBA(int w, int h) : width(w), height(h), pix(size_t(w > 0 ? w : 0) * size_t(h > 0 ? h : 0) * 4, 0) {}
    uint8_t* at(int x, int y) { return pix.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
    const uint8_t* at(int x, int y) const { return pix.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }
};

// PNG bytes (8 bits per channel, RGBA) of an image; empty for an empty image.
std::string encodePNG(const NRGBA& image);
// The icon text of an image: bare standard Base64 of its PNG, or "" for none or an encoder failure.
std::string nrgbaToPNGBase64(const std::optional<NRGBA>& image);

struct ContentBox {
    int left = 0, top = 0, width = 0, height = 0;
    bool found = false;
};
// The smallest box holding every pixel whose alpha is at least `threshold`.
ContentBox contentBBox(const NRGBA& image, uint8_t threshold);

// Re-centres the visible content on a square canvas (side: the longer image side) so that its
// longer side fills 94 % of it. Faint halos (alpha below 128) are ignored unless that leaves less
// than a quarter of the side; images whose content already fills them, or is within 3 % of the
// target, come back unchanged. None stays none.
std::optional<NRGBA> normalizeIconCanvas(const std::optional<NRGBA>& image);

// `image` scaled to width x height with the Catmull-Rom filter (alpha-aware); empty input or a
// target of zero gives an empty image.
NRGBA scaleNRGBA(const NRGBA& image, int width, int height);

}  // namespace tarvok
