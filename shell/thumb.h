// Thumbnails of real images (JPEG, PNG, GIF) for the page: at most 200 pixels on
// the longer side, as complete data URLs, made by the system's imaging component
// or, when it fails, by our own decoders; at most 8 made at once, and kept in a
// small memory cache keyed by path and modification time.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace tarvok {

inline constexpr int kThumbSide = 200;
inline constexpr size_t kThumbCacheKeys = 600;
inline constexpr int kThumbSlots = 8;
inline constexpr int kThumbJpegQuality = 82;
inline constexpr long long kThumbFileLimit = 30LL * 1024 * 1024;
inline constexpr long long kThumbDeviceLimit = 8LL * 1024 * 1024;

// "data:image/jpeg;base64,..." or "data:image/png;base64,..." (a GIF's first frame is a PNG), or
// "" when the file has no thumbnail here.
std::string GetRealThumb(const std::string& path);

// The cache. Storing the 601st distinct key empties it (the new entry too).
std::optional<std::string> thumbCacheGet(const std::string& key);
void thumbCachePut(const std::string& key, const std::string& text);
// Empties the cache and gives how many entries it held (the icon cache's clearing calls it).
size_t thumbCacheClear();
size_t thumbCacheSize();

// How many thumbnails were decoded (not answered from the cache) since start: lets tests see a
// cache hit or a new decode without timing.
size_t thumbDecodeCount();

}  // namespace tarvok
