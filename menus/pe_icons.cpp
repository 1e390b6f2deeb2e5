/*
 * Turns a program file's bytes into icon groups and images, then picks one image and returns it as
 * Base64 text. extractOrderedIconBase64 reads the file and has parsePEResourceIcons walk the
 * headers, the section table and the three levels of the resource tree (type, identifier,
 * language). The chosen group entry's id leads to the image, which is passed on as stored when it
 * is a PNG and decoded by dibToNRGBA otherwise. Offsets come from the file itself, so they are
 * tested with Bytes::has before the bytes there are read.
 */
#include "menus/pe_icons.h"

#include <cstring>

#include "base/base64.h"
#include "base/files.h"

namespace tarvok {

namespace {

// The number readers do no bounds check of their own: a caller must have covered the range with
// has() first. They copy with memcpy because fields in a file need not be aligned, and take the
// bytes in the machine's own order, which on Windows is the file's little-endian order.
class Bytes {
public:
    explicit Bytes(std::string_view d) : d_(d) {}
    // Subtracting after the first test keeps off + n from wrapping. With 100 bytes, off 90 and n
    // 20 the second test is 20 <= 10, so the range is refused.
    bool has(uint64_t off, uint64_t n) const { return off <= d_.size() && n <= d_.size() - off; }
    uint16_t u16(uint64_t off) const {
        uint16_t v = 0;
        std::memcpy(&v, d_.data() + off, 2);
        return v;
    }
    uint32_t u32(uint64_t off) const {
        uint32_t v = 0;
        std::memcpy(&v, d_.data() + off, 4);
        return v;
    }
    uint8_t u8(uint64_t off) const { return uint8_t(d_[off]); }
    std::string_view slice(uint64_t off, uint64_t n) const { return d_.substr(off, n); }
    size_t size() const { return d_.size(); }

private:
    std::string_view d_;
};

struct Section {
    uint32_t vsize, vaddr, rawSize, rawOff;
};

struct DirEntry {
    uint32_t id;
    uint32_t offset;
    bool subdir;
};

// Maps an address in the loaded image to a file offset through the section that holds it: with
// vaddr 0x2000 and rawOff 0x600, rva 0x2010 gives 0x610. The result may still lie beyond the end
// of the file, so callers check it.
std::optional<uint64_t> fileOffsetOf(const std::vector<Section>& sections, uint32_t rva) {
    for (const auto& s : sections) {
        const uint64_t span = std::max(s.vsize, s.rawSize);
        if (rva >= s.vaddr && uint64_t(rva) < uint64_t(s.vaddr) + span) return uint64_t(s.rawOff) + (rva - s.vaddr);
    }
    return std::nullopt;
}

// A directory is a 16-byte header, with the counts of named and numbered entries at 12 and 14,
// followed by 8-byte entries. The top bit of the second word marks a subdirectory: 0x80000030
// means a subdirectory at offset 0x30.
std::optional<std::vector<DirEntry>> readDirectory(const Bytes& b, uint64_t off) {
    if (!b.has(off, 16)) return std::nullopt;
    const uint32_t count = uint32_t(b.u16(off + 12)) + b.u16(off + 14);
    std::vector<DirEntry> out;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t e = off + 16 + uint64_t(i) * 8;
        if (!b.has(e, 8)) break;  // entries that do not fit are cut off
        const uint32_t name = b.u32(e), target = b.u32(e + 4);
        out.push_back({name & 0x7fffffff, target & 0x7fffffff, (target & 0x80000000u) != 0});
    }
    return out;
}

// The literal also carries a terminating null, so the comparison states 8 bytes instead of using
// the array's size.
constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

}  // namespace

// `ok` becomes true only at the very end. After an early return the result may already hold some
// images or groups, so callers must test `ok` before using them.
PEResourceIcons parsePEResourceIcons(std::string_view file) {
    PEResourceIcons out;
    const Bytes b(file);
    if (!b.has(0, 64) || file[0] != 'M' || file[1] != 'Z') return out;
    const uint32_t pe = b.u32(60);
    if (pe == 0 || !b.has(pe, 24)) return out;
    if (std::memcmp(file.data() + pe, "PE\0\0", 4) != 0) return out;
    const uint16_t sectionCount = b.u16(pe + 6);
    const uint16_t optSize = b.u16(pe + 20);
    if (!b.has(pe + 24, 2)) return out;
    const bool pe64 = b.u16(pe + 24) == 0x20B;
    // The signature and file header take 24 bytes, and the data directories start 112 (64-bit) or
    // 96 bytes into the optional header, hence 136 and 120. Adding 16 skips two 8-byte directories
    // to reach the resource one.
    const uint64_t dirs = uint64_t(pe) + (pe64 ? 136 : 120);
    if (!b.has(dirs + 16, 4)) return out;
    const uint32_t rsrcRva = b.u32(dirs + 16);
    if (rsrcRva == 0) return out;
    std::vector<Section> sections;
    // The section table follows the optional header, whose length is taken from the file header
    // because it varies.
    const uint64_t table = uint64_t(pe) + 24 + optSize;
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const uint64_t s = table + uint64_t(i) * 40;
        if (!b.has(s, 40)) return out;
        sections.push_back({b.u32(s + 8), b.u32(s + 12), b.u32(s + 16), b.u32(s + 20)});
    }
    const auto rsrc = fileOffsetOf(sections, rsrcRva);
    if (!rsrc) return out;
    const auto root = readDirectory(b, *rsrc);
    if (!root) return out;
    const DirEntry* imagesDir = nullptr;
    const DirEntry* groupsDir = nullptr;
    for (const auto& e : *root) {
        if (!e.subdir) continue;
        // Resource type 3 holds the icon images and 14 the icon groups. The pointers refer into
        // `root`, which must stay unchanged while they are used.
        if (e.id == 3 && !imagesDir) imagesDir = &e;
        if (e.id == 14 && !groupsDir) groupsDir = &e;
    }
    if (!groupsDir) return out;

    // The data entries (language level) below each identifier of a type directory, in order.
    auto forEachData = [&](const DirEntry& type, auto&& fn) -> bool {
        const auto ids = readDirectory(b, *rsrc + type.offset);
        if (!ids) return false;
        for (const auto& id : *ids) {
            if (!id.subdir) continue;
            const auto langs = readDirectory(b, *rsrc + id.offset);
            if (!langs) return false;
            for (const auto& lang : *langs) {
                if (lang.subdir) continue;
                // Offsets inside the tree count from the start of the resource directory, but the
                // data entry itself stores an image address, so that one goes through the section
                // table.
                const uint64_t entry = *rsrc + lang.offset;
                if (!b.has(entry, 8)) return false;
                const auto at = fileOffsetOf(sections, b.u32(entry));
                const uint32_t size = b.u32(entry + 4);
                // Data outside the file is skipped and the walk goes on, whereas a directory or
                // data entry that cannot be read ends it with false.
                if (at && b.has(*at, size)) fn(id.id, b.slice(*at, size));
            }
        }
        return true;
    };
    if (imagesDir && !forEachData(*imagesDir, [&](uint32_t id, std::string_view data) {
            // Images in several languages share an identifier; the last one read replaces the
            // earlier ones.
            out.images[uint16_t(id)] = std::string(data);
        }))
        return out;
    if (!forEachData(*groupsDir, [&](uint32_t, std::string_view data) {
            if (data.size() <= 5) return;
            const Bytes g(data);
            const uint16_t count = g.u16(4);
            PEIconGroup group;
            for (uint32_t i = 0; i < count; ++i) {
                // A group has a 6-byte header and 14 bytes per entry, so the second entry starts
                // at 20. A count larger than the data holds is cut off, and a group left without
                // entries still takes its position.
                const uint64_t e = 6 + uint64_t(i) * 14;
                if (!g.has(e, 14)) break;
                group.push_back({g.u8(e), g.u8(e + 1), g.u16(e + 6), g.u32(e + 8), g.u16(e + 12)});
            }
            out.groups.push_back(std::move(group));
        }))
        return out;
    out.ok = true;
    return out;
}

std::optional<NRGBA> dibToNRGBA(std::string_view data) {
    const Bytes b(data);
    if (!b.has(0, 40)) return std::nullopt;
    const uint32_t headerSize = b.u32(0);
    if (headerSize < 40 || headerSize > data.size()) return std::nullopt;
    const int32_t width = int32_t(b.u32(4));
    const int32_t stored = int32_t(b.u32(8));
    const int depth = b.u16(14);
    if (width < 1 || width > 4096) return std::nullopt;
    // Rows are padded to whole 32-bit units: 5 pixels at 24 bits are 15 bytes and take 16.
    const uint64_t colourRow = ((uint64_t(width) * depth + 31) / 32) * 4;
    const uint64_t maskRow = ((uint64_t(width) + 31) / 32) * 4;
    int32_t height = stored;
    bool withMask = false;
    // Icon bitmaps state twice their height, to count the mask. The height is halved only when the
    // data can hold both parts: 32 by 64 at 32 bits needs 40 + 4096 + 128 = 4264 bytes. Otherwise
    // the stated height is used and no mask is applied.
    if (stored > 0 && stored % 2 == 0) {
        const uint64_t half = uint64_t(stored / 2);
        if (data.size() >= headerSize + half * colourRow + half * maskRow) {
            height = stored / 2;
            withMask = true;
        }
    }
    if (height < 1 || height > 4096) return std::nullopt;
    uint64_t offset = headerSize;
    uint64_t paletteSize = 0;
    if (depth <= 8) {
        paletteSize = (uint64_t(1) << depth) * 4;
        if (!b.has(offset, paletteSize)) return std::nullopt;
    }
    const uint64_t palette = offset;
    offset += paletteSize;
    if (depth != 1 && depth != 4 && depth != 8 && depth != 24 && depth != 32) return std::nullopt;
    if (!b.has(offset, colourRow * uint64_t(height))) return std::nullopt;
    const uint64_t pixels = offset;
    const uint64_t mask = pixels + colourRow * uint64_t(height);
    // The size test above left out the colour table, so the mask's own range is checked again
    // here.
    const bool maskFits = withMask && b.has(mask, maskRow * uint64_t(height));

    NRGBA img(width, height);
    for (int32_t y = 0; y < height; ++y) {
        // Rows are stored bottom first, so image row 0 comes from the last stored row.
        const uint64_t row = pixels + uint64_t(height - 1 - y) * colourRow;
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* px = img.at(x, y);
            if (depth <= 8) {
                const uint64_t bit = uint64_t(x) * depth;
                const uint8_t byte = b.u8(row + bit / 8);
                // The leftmost pixel sits in the highest bits: at depth 4, x = 0 shifts by 4 and x
                // = 1 by 0.
                const int shift = 8 - depth - int(bit % 8);
                const uint32_t index = (byte >> shift) & ((1u << depth) - 1);
                const uint64_t entry = palette + uint64_t(index) * 4;
                // Colour table entries and pixels are stored blue, green, red; the image wants red
                // first.
                px[0] = b.u8(entry + 2);
                px[1] = b.u8(entry + 1);
                px[2] = b.u8(entry);
                px[3] = 255;
            } else {
                const uint64_t at = row + uint64_t(x) * (depth / 8);
                if (!b.has(at, depth / 8)) continue;  // stays transparent
                px[0] = b.u8(at + 2);
                px[1] = b.u8(at + 1);
                px[2] = b.u8(at);
                px[3] = depth == 32 ? b.u8(at + 3) : 255;
            }
            // 32-bit pixels bring their own alpha, so the mask counts only for the lower depths. A
            // set bit means transparent; x = 10 is read from byte 1 with a shift of 5.
            if (depth != 32 && maskFits) {
                const uint64_t mrow = mask + uint64_t(height - 1 - y) * maskRow;
                if ((b.u8(mrow + uint64_t(x) / 8) >> (7 - x % 8)) & 1) px[3] = 0;
            }
        }
    }
    return img;
}

std::string extractOrderedIconBase64(const std::string& file, int position) {
    if (file.empty() || position < 0) return {};
    auto bytes = readFile(file);
    if (!bytes) return {};
    const PEResourceIcons icons = parsePEResourceIcons(*bytes);
    if (!icons.ok || size_t(position) >= icons.groups.size()) return {};
    const PEIconGroup& group = icons.groups[size_t(position)];
    const PEIconEntry* chosen = nullptr;
    // The strict comparison keeps the first of several entries with equal depth.
    for (const auto& e : group)
        if (e.width == 32 && e.height == 32 && (!chosen || e.bitCount > chosen->bitCount)) chosen = &e;
    // Without a 32-pixel entry, the one with the largest stated byte size is taken, not the one
    // with the largest dimensions.
    if (!chosen)
        for (const auto& e : group)
            if (!chosen || e.bytes > chosen->bytes) chosen = &e;
    if (!chosen) return {};
    const auto it = icons.images.find(chosen->id);
    if (it == icons.images.end() || it->second.empty()) return {};
    const std::string& image = it->second;
    if (image.size() >= 8 && std::memcmp(image.data(), kPngSignature, 8) == 0)
        return "data:image/png;base64," + encodeBase64(image);
    auto decoded = dibToNRGBA(image);
    if (!decoded) return {};
    return nrgbaToPNGBase64(normalizeIconCanvas(decoded));
}

}  // namespace tarvok
