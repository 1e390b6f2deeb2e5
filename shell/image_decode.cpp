/*
 * Decodes PNG, JPEG and GIF bytes held in memory to RGBA with stb_image, compiled privately into
 * this unit. decodeImage goes from cheap checks to costly ones: length, format signature, size
 * from the header, and only then the pixels.
 */
#include "shell/image_decode.h"

#include <cstring>

// stb's decoder, private to this file.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS (1 << 16)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace tarvok {

namespace {
// stb picks the decoder from the bytes themselves, so without this test a JPEG passed as Png would
// decode without complaint.
bool formatMatches(const stbi_uc* data, int len, ImageFormat format) {
    stbi__context s;
    stbi__start_mem(&s, data, len);
    switch (format) {
        case ImageFormat::Png: return stbi__png_test(&s) != 0;
        case ImageFormat::Jpeg: return stbi__jpeg_test(&s) != 0;
        case ImageFormat::Gif: return stbi__gif_test(&s) != 0;
    }
    return false;
}
}  // namespace

Result<RgbaImage> decodeImage(std::string_view bytes, ImageFormat format) {
    // stb takes lengths as int, so a larger buffer could not be described to it.
    if (bytes.empty() || bytes.size() > size_t(INT32_MAX)) return fail("图片数据为空或过大");
    const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
    const int len = int(bytes.size());
    if (!formatMatches(data, len, format)) return fail("图片格式不符");
    int w = 0, h = 0, n = 0;
    if (!stbi_info_from_memory(data, len, &w, &h, &n) || w <= 0 || h <= 0) return fail("无法读取图片尺寸");
    // Multiplied in 64 bits: 65536 x 65536 x 4 is 2^34 and would wrap in 32.
    if (uint64_t(w) * uint64_t(h) * 4 > kMaxRasterBytes) return fail("图片尺寸过大");
    // The 4 asks for RGBA whatever the file holds, with alpha 255 where it has none; n still
    // reports the file's own channel count.
    stbi_uc* px = stbi_load_from_memory(data, len, &w, &h, &n, 4);  // a GIF gives its first frame
    if (!px) return fail(std::string("图片解码失败：") + stbi_failure_reason());
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.assign(px, px + size_t(w) * size_t(h) * 4);
    stbi_image_free(px);
    return img;
}

}  // namespace tarvok
