/*
 * Encodes rasters as PNG or JPEG into a string with stb_image_write. Both encoders refuse an empty
 * image, convert to straight alpha first and collect the output through appendTo.
 */
#include "shell/image_encode.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace tarvok {

namespace {
// Appends instead of assigning because the writer may deliver its output in several pieces.
void appendTo(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}
}  // namespace

RgbaImage toStraightAlpha(const RgbaImage& image) {
    if (!image.premultiplied) return image;
    RgbaImage out = image;
    out.premultiplied = false;
    for (size_t i = 0; i + 3 < out.pixels.size(); i += 4) {
        const unsigned a = out.pixels[i + 3];
        // Alpha 0 would divide by zero and has no colour to recover; at 255 both forms are equal.
        if (a == 0 || a == 255) continue;
        // Rounded division: 64 at alpha 128 gives (16320 + 64) / 128 = 128. A colour above its
        // alpha would exceed a byte, so it is capped at 255.
        for (int c = 0; c < 3; ++c) out.pixels[i + c] = uint8_t(std::min(255u, (out.pixels[i + c] * 255u + a / 2) / a));
    }
    return out;
}

Result<std::string> encodePng(const RgbaImage& image) {
    if (image.empty()) return fail("图片为空");
    const RgbaImage straight = toStraightAlpha(image);
    std::string out;
    if (!stbi_write_png_to_func(&appendTo, &out, straight.width, straight.height, 4, straight.pixels.data(), straight.width * 4))
        return fail("PNG 编码失败");
    return out;
}

Result<std::string> encodeJpeg(const RgbaImage& image, int quality) {
    if (image.empty()) return fail("图片为空");
    const RgbaImage straight = toStraightAlpha(image);
    std::string out;
    // JPEG has no alpha and the writer ignores the fourth byte, so transparent pixels appear in
    // their stored colour.
    if (!stbi_write_jpg_to_func(&appendTo, &out, straight.width, straight.height, 4, straight.pixels.data(), quality))
        return fail("JPEG 编码失败");
    return out;
}

}  // namespace tarvok
