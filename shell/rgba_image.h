// An RGBA raster of 8-bit channels, rows top to bottom without padding, as the
// thumbnail decoders, scalers and encoders pass it around. `premultiplied` tells
// whether the colour channels are already multiplied by alpha.
#pragma once
#include <cstdint>
#include <vector>

namespace tarvok {

struct RgbaImage {
    int width = 0;
    int height = 0;
    bool premultiplied = false;
    std::vector<uint8_t> pixels;  // width * height * 4 bytes

    bool empty() const { return width <= 0 || height <= 0; }
};

// Largest raster the image code makes: 256 MiB of pixels.
inline constexpr uint64_t kMaxRasterBytes = 256ull * 1024 * 1024;

}  // namespace tarvok
