// Thumbnails of real images (JPEG, PNG, GIF) for the page: at most 200 pixels on
// the longer side, as complete data URLs, made by the system's imaging component
// or, when it fails, by our own decoders; at most 8 made at once, and kept in a
// small memory cache keyed by path and modification time.
#pragma once
#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvok {

class LocationOwners;

inline constexpr int kThumbSide = 200;
inline constexpr size_t kThumbCacheKeys = 600;
inline constexpr int kThumbSlots = 8;
inline constexpr int kThumbJpegQuality = 82;
inline constexpr long long kThumbFileLimit = 30LL * 1024 * 1024;
inline constexpr long long kThumbDeviceLimit = 8LL * 1024 * 1024;

class Thumbnails {
public:
    // GetRealThumb: "data:image/jpeg;base64,..." or "data:image/png;base64,..." (a GIF's first
    // frame is a PNG), or "" when the file has no thumbnail here. A device's pictures are its owner's
    // in `owners` to give.
    std::string get(const LocationOwners& owners, const std::string& path);

    // The cache. Storing the 601st distinct key empties it (the new entry too).
    std::optional<std::string> cacheGet(const std::string& key);
    void cachePut(const std::string& key, const std::string& text);
    // Empties the cache and gives how many entries it held (the icon cache's clearing calls it).
    size_t clear();
    size_t size();

    // How many thumbnails were decoded (not answered from the cache): lets tests see a cache hit
    // or a new decode without timing.
    size_t decodeCount() const { return decodes_.load(); }

private:
    std::string localThumb(const std::string& path);

    std::mutex mu_;
    std::unordered_map<std::string, std::string> entries_;
    std::vector<std::string> order_;  // keys in the order first stored
    std::counting_semaphore<kThumbSlots> slots_{kThumbSlots};
    std::atomic<size_t> decodes_{0};
};

}  // namespace tarvok
