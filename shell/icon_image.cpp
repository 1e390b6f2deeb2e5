/*
 * Turns icon rasters into Base64 PNG text and evens out how large their visible part looks. The
 * text path runs from nrgbaToPNGBase64 through encodePNG to the shared encoder, and a failure on
 * the way ends as an empty string. The canvas path measures the content with contentBBox, cuts it
 * out, resizes it with scaleNRGBA and pastes it centred on a square.
 */
#include "shell/icon_image.h"

#include <algorithm>

#include "base/base64.h"

#include "shell/image_encode.h"
#include "shell/image_scale.h"

namespace tarvok {

namespace {
// The icon raster as the image code's raster, and back: straight alpha both.
RgbaImage asRgba(const NRGBA& image) { return RgbaImage{image.width, image.height, false, image.pix}; }
}  // namespace

std::string encodePNG(const NRGBA& image) {
    // The three fields can be set separately, so a buffer shorter than the stated size is turned
    // away before the encoder would read past its end.
    if (image.width <= 0 || image.height <= 0 || image.pix.size() < size_t(image.width) * size_t(image.height) * 4)
        return {};
    auto png = encodePng(asRgba(image));
    return png ? std::move(*png) : std::string();
}

std::string nrgbaToPNGBase64(const std::optional<NRGBA>& image) {
    if (!image) return {};
    const std::string png = encodePNG(*image);
    return png.empty() ? std::string() : encodeBase64(png);
}

ContentBox contentBBox(const NRGBA& image, uint8_t threshold) {
    int minX = image.width, minY = image.height, maxX = -1, maxY = -1;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.at(x, y)[3] < threshold) continue;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    // maxX keeps its start value when no pixel reached the threshold. Otherwise both edges are
    // inclusive, hence the + 1: columns 3 to 10 make a width of 8.
    if (maxX < 0) return {};
    return {minX, minY, maxX - minX + 1, maxY - minY + 1, true};
}

NRGBA scaleNRGBA(const NRGBA& image, int width, int height) {
    if (image.width <= 0 || image.height <= 0 || width <= 0 || height <= 0) return {};
    RgbaImage scaled = resizeImage(asRgba(image), width, height);
    NRGBA out;
    out.width = scaled.width;
    out.height = scaled.height;
    out.pix = std::move(scaled.pixels);
    return out;
}

std::optional<NRGBA> normalizeIconCanvas(const std::optional<NRGBA>& in) {
    if (!in) return std::nullopt;
    const NRGBA& image = *in;
    if (image.width <= 0 || image.height <= 0) return image;
    const int side = std::max(image.width, image.height);
    ContentBox box = contentBBox(image, 128);
    if (!box.found || 0.25 * side > std::max(box.width, box.height)) box = contentBBox(image, 8);
    if (!box.found) return image;
    if (box.width == image.width && box.height == image.height) return image;
    // A 48 x 48 box on a 256 side gives target 240, scale 5 and, after centring, a margin of 8 on
    // each side.
    const int target = int(0.94 * side);
    const double scale = double(target) / double(std::max(box.width, box.height));
    if (scale > 0.97 && scale < 1.03) return image;
    const int newW = int(box.width * scale + 0.5);
    const int newH = int(box.height * scale + 0.5);
    // The row copies below do no bounds checks, so a size that would not fit the canvas has to
    // leave here.
    if (newW <= 0 || newH <= 0 || newW > side || newH > side) return image;

    NRGBA content(box.width, box.height);
    for (int y = 0; y < box.height; ++y)
        std::copy_n(image.at(box.left, box.top + y), size_t(box.width) * 4, content.at(0, y));
    const NRGBA scaled = scaleNRGBA(content, newW, newH);
    NRGBA canvas(side, side);
    const int left = (side - newW) / 2, top = (side - newH) / 2;
    for (int y = 0; y < newH; ++y) std::copy_n(scaled.at(0, y), size_t(newW) * 4, canvas.at(left, top + y));
    return canvas;
}

}  // namespace tarvok
