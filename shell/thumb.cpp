/*
 * Turns a path into a data URL holding a small picture. Device paths try their owner's shell
 * thumbnail first and then a local copy; other paths go straight to the local route, which opens
 * the file, consults the cache, decodes, scales, orients, encodes and stores. A failure gives an
 * empty string and is not cached, so the next request tries again. The mutex guards the cache
 * alone, while the semaphore limits decoding.
 */
#include "shell/thumb.h"

#include "base/base64.h"
#include "base/text.h"
#include "fs/image_metadata.h"
#include "fs/imagefile.h"
#include "fs/location_owner.h"
#include "fs/paths.h"
#include "fs/wholefile_windows.h"
#include "shell/exif_orientation.h"
#include "shell/image_decode.h"
#include "shell/image_encode.h"
#include "shell/image_scale.h"
#include "shell/wicthumb_windows.h"
#include "webshell/content_types.h"

namespace tarvok {

namespace {

template <class Slots>
struct SlotHold {
    // Blocks until a slot is free; the destructor gives it back on every early return.
    explicit SlotHold(Slots& slots) : slots_(slots) { slots_.acquire(); }
    ~SlotHold() { slots_.release(); }
    SlotHold(const SlotHold&) = delete;
    SlotHold& operator=(const SlotHold&) = delete;

private:
    Slots& slots_;
};

struct ThumbKind {
    ImageFormat format;
    bool jpeg;  // the thumbnail is a JPEG (else PNG)
};
// Expects a lower-case extension without its dot: "JPG" or ".jpg" would give nothing.
std::optional<ThumbKind> thumbKindOf(const std::string& ext) {
    if (ext == "jpg" || ext == "jpeg") return ThumbKind{ImageFormat::Jpeg, true};
    if (ext == "png") return ThumbKind{ImageFormat::Png, false};
    if (ext == "gif") return ThumbKind{ImageFormat::Gif, false};
    return std::nullopt;
}

}  // namespace

std::string Thumbnails::localThumb(const std::string& rawPath) {
    auto resolved = resolvePath(rawPath);  // cleaned lexically; relative paths refused
    if (!resolved) return {};
    const std::string& path = *resolved;
    auto f = openForRead(path);
    if (!f || f->isDir || f->size > kThumbFileLimit) return {};
    // The time comes from the opened file, so a rewritten file misses the cache; its old entry
    // stays until the cache is emptied.
    const std::string key = path + "|" + std::to_string(f->modifiedUnixNs);
    if (auto hit = cacheGet(key)) return *hit;
    auto kind = thumbKindOf(lowerExtensionOf(path));
    if (!kind) return {};

    // Taken after the cache lookup, so hits do not wait for a slot. Two threads missing on the
    // same key both decode, and the later store replaces the earlier.
    SlotHold slot(slots_);
    decodes_.fetch_add(1);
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
    // 1 leaves the picture as it is, also when the head cannot be read. This read needs the handle
    // that is closed just below.
    int orientation = 1;
    if (kind->format == ImageFormat::Jpeg)
        if (auto head = readHead(*f, 64 * 1024)) orientation = jpegOrientation(*head);
    f->handle.reset();
    // Scaling first lets the turn work on few pixels, and the limit still holds: 200x150 turned by
    // a quarter is 150x200.
    RgbaImage small = applyOrientation(scaleImage(*img, kThumbSide), orientation);
    auto encoded = kind->jpeg ? encodeJpeg(small, kThumbJpegQuality) : encodePng(small);
    if (!encoded) return {};
    std::string text = std::string(kind->jpeg ? "data:image/jpeg;base64," : "data:image/png;base64,") + encodeBase64(*encoded);
    cachePut(key, text);
    return text;
}

std::optional<std::string> Thumbnails::cacheGet(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void Thumbnails::cachePut(const std::string& key, const std::string& text) {
    std::lock_guard lock(mu_);
    // A key stored again just replaces its text; pushing it twice would count it twice towards the
    // limit.
    if (!entries_.contains(key)) order_.push_back(key);
    entries_[key] = text;
    if (order_.size() > kThumbCacheKeys) {
        entries_.clear();
        order_.clear();
    }
}

size_t Thumbnails::clear() {
    std::lock_guard lock(mu_);
    size_t n = entries_.size();
    entries_.clear();
    order_.clear();
    return n;
}

size_t Thumbnails::size() {
    std::lock_guard lock(mu_);
    return entries_.size();
}

std::string Thumbnails::get(const LocationOwners& owners, const std::string& path) {
    if (isMtpPath(path)) {
        auto owner = owners.owner(LocationKind::Device);
        if (!owner) return {};
        if (!webshell::tableContentType(path, webshell::kPictureTypes).empty()) {
            std::string shell = owner->contents->shellThumb(path, kThumbSide);
            if (!shell.empty()) return "data:image/png;base64," + shell;
        }
        auto props = owner->listing->properties(path);
        // Checked before copying, so an empty file or one above 8 MiB is not fetched from the
        // device.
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
