#include "shell/thumb.h"

#include <atomic>
#include <mutex>
#include <semaphore>
#include <unordered_map>
#include <vector>

#include "base/base64.h"
#include "base/text.h"
#include "fs/image_metadata.h"
#include "fs/imagefile.h"
#include "fs/location_owner.h"
#include "fs/paths.h"
#include "fs/wholefile_windows.h"
#include "shell/shell_links.h"
#include "shell/exif_orientation.h"
#include "shell/image_decode.h"
#include "shell/image_encode.h"
#include "shell/image_scale.h"
#include "shell/wicthumb_windows.h"
#include "webshell/content_types.h"

namespace tarvok {

namespace {

struct ThumbCache {
    std::mutex mu;
    std::unordered_map<std::string, std::string> entries;
    std::vector<std::string> order;  // keys in the order first stored
};
ThumbCache& cache() {
    static ThumbCache c;
    return c;
}

std::counting_semaphore<kThumbSlots>& slots() {
    static std::counting_semaphore<kThumbSlots> s(kThumbSlots);
    return s;
}

std::atomic<size_t> gDecodes{0};

struct SlotHold {
    SlotHold() { slots().acquire(); }
    ~SlotHold() { slots().release(); }
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;
};

struct ThumbKind {
    ImageFormat format;
    bool jpeg;  // the thumbnail is a JPEG (else PNG)
};
std::optional<ThumbKind> thumbKindOf(const std::string& ext) {
    if (ext == "jpg" || ext == "jpeg") return ThumbKind{ImageFormat::Jpeg, true};
    if (ext == "png") return ThumbKind{ImageFormat::Png, false};
    if (ext == "gif") return ThumbKind{ImageFormat::Gif, false};
    return std::nullopt;
}

std::string localThumb(const std::string& rawPath) {
    auto resolved = resolvePath(rawPath);  // cleaned lexically; relative paths refused
    if (!resolved) return {};
    const std::string& path = *resolved;
    auto f = openForRead(path);
    if (!f || f->isDir || f->size > kThumbFileLimit) return {};
    const std::string key = path + "|" + std::to_string(f->modifiedUnixNs);
    if (auto hit = thumbCacheGet(key)) return *hit;
    auto kind = thumbKindOf(lowerExtensionOf(path));
    if (!kind) return {};

    SlotHold slot;
    gDecodes.fetch_add(1);
    auto img = wicThumbImage(path, kind->format, kThumbSide);
    if (!img) {
        // The system could not open it by name (another program may hold it open for writing):
        // its decoders read the bytes of the file we have open.
        if (f->size == 0) return {};
        auto bytes = readOpened(*f);
        if (!bytes || bytes->empty()) return {};
        img = decodeImage(*bytes, kind->format);
        if (!img || img->empty()) return {};
    }
    int orientation = 1;
    if (kind->format == ImageFormat::Jpeg)
        if (auto head = readHead(*f, 64 * 1024)) orientation = jpegOrientation(*head);
    f->handle.reset();
    RgbaImage small = applyOrientation(scaleImage(*img, kThumbSide), orientation);
    auto encoded = kind->jpeg ? encodeJpeg(small, kThumbJpegQuality) : encodePng(small);
    if (!encoded) return {};
    std::string text = std::string(kind->jpeg ? "data:image/jpeg;base64," : "data:image/png;base64,") + encodeBase64(*encoded);
    thumbCachePut(key, text);
    return text;
}

}  // namespace

std::optional<std::string> thumbCacheGet(const std::string& key) {
    auto& c = cache();
    std::lock_guard lock(c.mu);
    auto it = c.entries.find(key);
    if (it == c.entries.end()) return std::nullopt;
    return it->second;
}

void thumbCachePut(const std::string& key, const std::string& text) {
    auto& c = cache();
    std::lock_guard lock(c.mu);
    if (!c.entries.contains(key)) c.order.push_back(key);
    c.entries[key] = text;
    if (c.order.size() > kThumbCacheKeys) {
        c.entries.clear();
        c.order.clear();
    }
}

size_t thumbCacheClear() {
    auto& c = cache();
    std::lock_guard lock(c.mu);
    size_t n = c.entries.size();
    c.entries.clear();
    c.order.clear();
    return n;
}

size_t thumbCacheSize() {
    auto& c = cache();
    std::lock_guard lock(c.mu);
    return c.entries.size();
}

size_t thumbDecodeCount() { return gDecodes.load(); }

std::string GetRealThumb(const std::string& path) {
    if (isMtpPath(path)) {
        const auto links = shellLinks();
        auto owner = links->locations ? links->locations->owner(LocationKind::Device) : std::nullopt;
        if (!owner) return {};
        if (!webshell::tableContentType(path, webshell::kPictureTypes).empty()) {
            std::string shell = owner->contents->shellThumb(path, kThumbSide);
            if (!shell.empty()) return "data:image/png;base64," + shell;
        }
        auto props = owner->listing->properties(path);
        if (!props || props->size < 1 || props->size > kThumbDeviceLimit) return {};
        auto copy = owner->contents->localCopy(path);
        if (!copy || copy->empty()) return {};
        return localThumb(*copy);
    }
    const std::string p = trim(path);
    if (p.empty() || isVirtualPath(p)) return {};
    return localThumb(p);
}

}  // namespace tarvok
