/*
 * Walks the containers of JPEG, PNG, WebP and GIF bytes without decoding pixels. The walkers
 * return offsets and views into the caller's buffer, which must outlive them; imageContainerOf
 * decides which walker runs. Reading takes the Exif block out as a bare TIFF structure, on which
 * exifOrientationOf and uprightExif then work. Writing rebuilds the file by copying pieces at the
 * walker's offsets and adding one new block. Declared lengths are compared with the buffer before
 * content is viewed, and outside the JPEG head mode a piece running past the end makes the walk
 * yield nothing.
 */
#include "fs/image_metadata.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarvok {

namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::string_view kExifHeader("Exif\0\0", 6);

// The cast keeps bytes from 0x80 up from turning negative where char is signed. Neither this nor
// the readers built on it check bounds, so a caller must first make sure that all the bytes it
// asks for exist.
uint8_t byteAt(std::string_view s, size_t at) { return static_cast<uint8_t>(s[at]); }
uint32_t be16(std::string_view s, size_t at) { return uint32_t(byteAt(s, at)) << 8 | byteAt(s, at + 1); }
uint32_t be32(std::string_view s, size_t at) { return be16(s, at) << 16 | be16(s, at + 2); }
uint32_t le16(std::string_view s, size_t at) { return uint32_t(byteAt(s, at)) | uint32_t(byteAt(s, at + 1)) << 8; }
uint32_t le32(std::string_view s, size_t at) { return le16(s, at) | le16(s, at + 2) << 16; }

void putBe32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char((v >> shift) & 0xFF));
}
// Writes the low `bytes` bytes, least significant first; the 24-bit canvas fields of WebP use 3,
// so 639 (0x27F) becomes 7F 02 00.
void putLe(std::string& out, uint32_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(char((v >> (8 * k)) & 0xFF));
}
void setLe32(std::string& s, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) s[at + k] = char((v >> (8 * k)) & 0xFF);
}

// ---- JPEG: the segments before the scan data --------------------------------------------------

struct Segment {
    size_t at = 0, end = 0;  // the marker's first byte, one past the segment
    unsigned marker = 0;
    std::string_view body;  // after the length field
};

// The segments from after SOI up to (not including) the first scan; nothing for a broken header.
// `scan` gets the offset where the rest of the file (SOS onwards) begins. With `head`, `s` may be
// only the start of a file: the walk then keeps what it found when it reaches the end of `s` or
// anything it cannot read, and a segment running past the end is kept cut short.
std::optional<std::vector<Segment>> jpegSegments(std::string_view s, size_t& scan, bool head = false) {
    std::vector<Segment> out;
    // In head mode a stop is a success with the segments found so far. `scan` is then left as the
    // caller set it, since it is written only at a scan or end marker.
    auto broken = [&]() -> std::optional<std::vector<Segment>> {
        if (head) return out;
        return std::nullopt;
    };
    // Skips the two SOI bytes, which the callers have confirmed through imageContainerOf.
    size_t at = 2;
    while (at + 4 <= s.size()) {
        if (byteAt(s, at) != 0xFF) return broken();
        const unsigned marker = byteAt(s, at + 1);
        if (marker == 0xFF) {  // fill byte
            // One step makes the second 0xFF the prefix of the next try: FF FF E1 is read again as
            // FF E1.
            ++at;
            continue;
        }
        // Start of scan or end of image. Compressed data follows a scan header and is not divided
        // into segments with lengths, so the walk must end here.
        if (marker == 0xDA || marker == 0xD9) {
            scan = at;
            return out;
        }
        // The length counts its own two bytes but not the marker. Below 2 it is invalid and would
        // make len - 2 wrap around. For a segment at 2 with length 16 the body is the 14 bytes
        // from 6, and the next marker is expected at 20.
        const size_t len = be16(s, at + 2);
        if (len < 2) return broken();
        if (at + 2 + len > s.size()) {
            if (!head) return std::nullopt;
            out.push_back({at, s.size(), marker, s.substr(at + 4)});
            return out;
        }
        out.push_back({at, at + 2 + len, marker, s.substr(at + 4, len - 2)});
        at += 2 + len;
    }
    // The bytes ran out before a scan was found, which only head mode accepts.
    return broken();
}

// The marker alone is not enough, because APP1 also carries other data such as XMP.
bool isExifSegment(const Segment& seg) { return seg.marker == 0xE1 && seg.body.starts_with(kExifHeader); }

// ---- PNG chunks ---------------------------------------------------------------------------

struct Chunk {
    size_t at = 0, end = 0;  // length field, one past the CRC (PNG) or the padding (WebP)
    std::string_view type, data;
};

// Succeeds only when the walk arrives at IEND, so a file cut off earlier yields nothing. The CRCs
// are not checked. The 12 bytes around the data are length, type and CRC; an IEND without data
// takes exactly those.
std::optional<std::vector<Chunk>> pngChunks(std::string_view s) {
    std::vector<Chunk> out;
    size_t at = kPngSignature.size();
    while (at + 12 <= s.size()) {
        // 64 bits wide, so that a length near 4 GiB cannot wrap the sum in the bounds check.
        const uint64_t len = be32(s, at);
        if (at + 12 + len > s.size()) return std::nullopt;
        out.push_back({at, size_t(at + 12 + len), s.substr(at + 4, 4), s.substr(at + 8, size_t(len))});
        at += size_t(12 + len);
        if (out.back().type == "IEND") return out;
    }
    return std::nullopt;
}

void appendPngChunk(std::string& out, std::string_view type, std::string_view data) {
    putBe32(out, uint32_t(data.size()));
    // The CRC covers type and data but not the length field, so its range starts here.
    const size_t typed = out.size();
    out.append(type);
    out.append(data);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + typed), uInt(out.size() - typed));
    putBe32(out, uint32_t(crc));
}

// ---- WebP chunks --------------------------------------------------------------------------

std::optional<std::vector<Chunk>> webpChunks(std::string_view s) {
    std::vector<Chunk> out;
    // The chunks begin after "RIFF", the size field and "WEBP". The size field is not consulted;
    // the walk goes by the bytes at hand.
    size_t at = 12;
    while (at + 8 <= s.size()) {
        const uint64_t len = le32(s, at + 4);
        if (at + 8 + len > s.size()) return std::nullopt;
        // Chunks are padded to an even size and the length leaves the padding out: 5 data bytes
        // take 8 + 5 + 1 = 14. The min accepts a last chunk whose padding byte is absent.
        const size_t end = std::min(s.size(), size_t(at + 8 + len + (len & 1)));
        out.push_back({at, end, s.substr(at, 4), s.substr(at + 8, size_t(len))});
        at = end;
    }
    return out;
}

void appendWebpChunk(std::string& out, std::string_view fourcc, std::string_view data) {
    out.append(fourcc);
    putLe(out, uint32_t(data.size()), 4);
    out.append(data);
    // The padding byte is written after the data but not counted in the length above.
    if (data.size() & 1) out.push_back('\0');
}

constexpr uint8_t kVp8xAnimation = 0x02;
constexpr uint8_t kVp8xExif = 0x08;
constexpr uint8_t kVp8xAlpha = 0x10;

// Canvas size and alpha of a simple (single "VP8 " or "VP8L" chunk) WebP.
bool simpleWebpFrame(const Chunk& c, uint32_t& width, uint32_t& height, bool& alpha) {
    if (c.type == "VP8 ") {
        // A key frame has a 3-byte tag, this start code, then two 16-bit fields whose low 14 bits
        // are the dimensions. The upper two bits hold a scaling hint, which the masks below
        // remove.
        if (c.data.size() < 10 || c.data.substr(3, 3) != std::string_view("\x9d\x01\x2a", 3)) return false;
        width = le16(c.data, 6) & 0x3FFF;
        height = le16(c.data, 8) & 0x3FFF;
        alpha = false;
        // A zero dimension is refused because the canvas fields store the size minus 1.
        return width && height;
    }
    if (c.type == "VP8L") {
        if (c.data.size() < 5 || byteAt(c.data, 0) != 0x2F) return false;
        // After the signature byte come 14 bits of width - 1, 14 bits of height - 1 and the alpha
        // bit. For 640 x 480 the value is 639 | 479 << 14, and both sizes get their 1 back here.
        const uint32_t bits = le32(c.data, 1);
        width = (bits & 0x3FFF) + 1;
        height = ((bits >> 14) & 0x3FFF) + 1;
        alpha = (bits >> 28) & 1;
        return true;
    }
    return false;
}

// ---- GIF frames ---------------------------------------------------------------------------

// Skips a run of sub-blocks (size byte, bytes ..., a zero size); false when the run is cut off.
bool skipSubBlocks(std::string_view s, size_t& at) {
    while (at < s.size()) {
        const size_t n = byteAt(s, at);
        ++at;
        if (n == 0) return true;
        // This may land past the end; the loop condition then reports the run as cut off.
        at += n;
    }
    return false;
}

// Counts no further than 2, which is all isAnimatedImage needs to know. Broken data ends the count
// and keeps the frames completed before it.
int gifFrames(std::string_view s) {
    if (s.size() < 13) return 0;
    size_t at = 13;
    const uint8_t packed = byteAt(s, 10);
    // A global colour table follows the 13-byte header, 3 bytes for each of 2^(n+1) colours: with
    // n = 7 it is 3 << 8 = 768 bytes, and the blocks start at 781.
    if (packed & 0x80) at += 3u << ((packed & 7) + 1);
    int frames = 0;
    while (at < s.size()) {
        const uint8_t kind = byteAt(s, at);
        if (kind == 0x3B) break;
        if (kind == 0x21) {
            // Skips the introducer and the label; the extension's contents are ordinary
            // sub-blocks.
            at += 2;
            if (!skipSubBlocks(s, at)) break;
        } else if (kind == 0x2C) {
            // The image descriptor is 10 bytes with its separator, and its last byte describes the
            // local colour table.
            if (at + 10 > s.size()) break;
            const uint8_t local = byteAt(s, at + 9);
            at += 10;
            if (local & 0x80) at += 3u << ((local & 7) + 1);
            at += 1;  // LZW minimum code size
            if (!skipSubBlocks(s, at)) break;
            // Counted after its data was skipped in full, so a file cut inside its second frame
            // still has one frame.
            if (++frames > 1) break;
        } else {
            break;
        }
    }
    return frames;
}

// ---- TIFF ---------------------------------------------------------------------------------

// The byte order of a TIFF structure; nothing when it is not one.
std::optional<bool> tiffLittleEndian(std::string_view tiff) {
    if (tiff.size() < 8) return std::nullopt;
    if (tiff.substr(0, 4) == std::string_view("II*\0", 4)) return true;
    if (tiff.substr(0, 4) == std::string_view("MM\0*", 4)) return false;
    return std::nullopt;
}

uint32_t tiff16(std::string_view s, size_t at, bool little) { return little ? le16(s, at) : be16(s, at); }
uint32_t tiff32(std::string_view s, size_t at, bool little) { return little ? le32(s, at) : be32(s, at); }

// Offset of IFD0's entry count, or nothing when the directory lies outside the block.
std::optional<size_t> firstDirectory(std::string_view tiff, bool little) {
    const uint32_t ifd = tiff32(tiff, 4, little);
    // Summed in 64 bits so that a huge offset cannot wrap; the 2 bytes are the entry count the
    // callers read next.
    if (uint64_t(ifd) + 2 > tiff.size()) return std::nullopt;
    return size_t(ifd);
}

}  // namespace

ImageContainer imageContainerOf(std::string_view bytes) {
    if (bytes.size() >= 3 && byteAt(bytes, 0) == 0xFF && byteAt(bytes, 1) == 0xD8 && byteAt(bytes, 2) == 0xFF)
        return ImageContainer::Jpeg;
    if (bytes.starts_with(kPngSignature)) return ImageContainer::Png;
    // "RIFF" alone also begins WAV and AVI files, so the form type at offset 8 has to match too.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return ImageContainer::WebP;
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return ImageContainer::Gif;
    return ImageContainer::Unknown;
}

// A file whose chunks cannot be walked counts as not animated.
bool isAnimatedImage(std::string_view bytes) {
    switch (imageContainerOf(bytes)) {
        case ImageContainer::Png: {
            auto chunks = pngChunks(bytes);
            if (!chunks) return false;
            for (const Chunk& c : *chunks) {
                if (c.type == "IDAT") return false;
                if (c.type == "acTL") return true;
            }
            return false;
        }
        case ImageContainer::WebP: {
            auto chunks = webpChunks(bytes);
            if (!chunks) return false;
            for (const Chunk& c : *chunks) {
                if (c.type == "ANIM" || c.type == "ANMF") return true;
                if (c.type == "VP8X" && !c.data.empty() && (byteAt(c.data, 0) & kVp8xAnimation)) return true;
            }
            return false;
        }
        case ImageContainer::Gif: return gifFrames(bytes) > 1;
        default: return false;
    }
}

// Gives a copy of the first block found, independent of the input buffer. A broken container and
// one without Exif both give an empty string.
std::string exifBlockOf(std::string_view bytes) {
    switch (imageContainerOf(bytes)) {
        case ImageContainer::Jpeg: {
            size_t scan = 0;
            auto segments = jpegSegments(bytes, scan);
            if (!segments) return {};
            for (const Segment& seg : *segments)
                if (isExifSegment(seg)) return std::string(seg.body.substr(kExifHeader.size()));
            return {};
        }
        case ImageContainer::Png: {
            auto chunks = pngChunks(bytes);
            if (!chunks) return {};
            for (const Chunk& c : *chunks)
                if (c.type == "eXIf") return std::string(c.data);
            return {};
        }
        case ImageContainer::WebP: {
            auto chunks = webpChunks(bytes);
            if (!chunks) return {};
            for (const Chunk& c : *chunks) {
                if (c.type != "EXIF") continue;
                // Some writers keep the JPEG segment's "Exif\0\0" in front of the TIFF structure.
                std::string_view d = c.data;
                if (d.starts_with(kExifHeader)) d.remove_prefix(kExifHeader.size());
                return std::string(d);
            }
            return {};
        }
        default: return {};
    }
}

// Whatever cannot be read ends in 1, so callers need no error path.
int exifOrientationOf(std::string_view tiff) {
    auto little = tiffLittleEndian(tiff);
    if (!little) return 1;
    auto ifd = firstDirectory(tiff, *little);
    if (!ifd) return 1;
    const uint32_t count = tiff16(tiff, *ifd, *little);
    for (uint32_t k = 0; k < count; ++k) {
        // Entries of 12 bytes (tag, type, count, value) follow the 2-byte entry count: in a
        // directory at 8, entry 1 is at 8 + 2 + 12 = 22.
        const size_t e = *ifd + 2 + size_t(k) * 12;
        // The count may promise more entries than the block holds, for instance when
        // jpegOrientation passes a block cut short.
        if (e + 12 > tiff.size()) break;
        if (tiff16(tiff, e, *little) != 0x0112) continue;
        if (tiff16(tiff, e + 2, *little) != 3) return 1;  // SHORT
        // A SHORT occupies the first two bytes of the 4-byte value field in either byte order, so
        // 16 bits at offset 8 are right for both.
        const uint32_t v = tiff16(tiff, e + 8, *little);
        return v >= 1 && v <= 8 ? int(v) : 1;
    }
    return 1;
}

int jpegOrientation(std::string_view head) {
    if (imageContainerOf(head) != ImageContainer::Jpeg) return 1;
    size_t scan = 0;
    auto segments = jpegSegments(head, scan, true);
    if (!segments) return 1;
    for (const Segment& seg : *segments)
        if (isExifSegment(seg)) return exifOrientationOf(seg.body.substr(kExifHeader.size()));
    return 1;
}

// Edits its own copy in place and never changes its length; a block that cannot be read as TIFF
// comes back as it was.
std::string uprightExif(std::string tiff) {
    auto little = tiffLittleEndian(tiff);
    if (!little) return tiff;
    auto ifd = firstDirectory(tiff, *little);
    if (!ifd) return tiff;
    const uint32_t count = tiff16(tiff, *ifd, *little);
    // The link to the following directory stands right after the last entry: with 12 entries from
    // offset 8 it is at 8 + 2 + 144 = 154.
    const size_t next = *ifd + 2 + size_t(count) * 12;
    for (uint32_t k = 0; k < count; ++k) {
        const size_t e = *ifd + 2 + size_t(k) * 12;
        if (e + 12 > tiff.size()) break;
        if (tiff16(tiff, e, *little) == 0x0112 && tiff16(tiff, e + 2, *little) == 3) {
            // Writes 1 as a SHORT in the block's own byte order: 01 00 for "II", 00 01 for "MM".
            tiff[e + 8] = char(*little ? 1 : 0);
            tiff[e + 9] = char(*little ? 0 : 1);
        }
    }
    // A zero offset ends the chain of directories. The thumbnail's bytes stay in the block, but
    // the chain no longer leads to them.
    if (next + 4 <= tiff.size()) tiff.replace(next, 4, 4, '\0');
    return tiff;
}

Result<std::string> withExifBlock(std::string_view image, std::string_view tiff) {
    if (tiff.empty()) return std::string(image);
    switch (imageContainerOf(image)) {
        case ImageContainer::Jpeg: {
            // The segment's 16-bit length covers itself, the 6-byte header and the block, so the
            // block can have at most 65535 - 8 = 65527 bytes.
            if (tiff.size() + kExifHeader.size() + 2 > 0xFFFF) return fail("Exif 数据过大，无法写入 JPEG");
            size_t scan = 0;
            auto segments = jpegSegments(image, scan);
            if (!segments) return fail("JPEG 数据结构不完整");
            std::string out(image.substr(0, 2));
            size_t k = 0;
            // The Exif segment follows a leading JFIF segment, as cameras and encoders write them.
            if (!segments->empty() && (*segments)[0].marker == 0xE0) {
                const Segment& app0 = (*segments)[0];
                out.append(image.substr(app0.at, app0.end - app0.at));
                // The leading segment is already copied, so the loop below must start behind it.
                k = 1;
            }
            out.push_back(char(0xFF));
            out.push_back(char(0xE1));
            const size_t len = 2 + kExifHeader.size() + tiff.size();
            // The length is big-endian: a block of 1000 bytes gives 1008 (0x03F0), written as 03
            // F0.
            out.push_back(char(len >> 8));
            out.push_back(char(len & 0xFF));
            out.append(kExifHeader);
            out.append(tiff);
            for (; k < segments->size(); ++k) {
                const Segment& seg = (*segments)[k];
                // Drops an Exif segment the encoder wrote, since the new one is already in place;
                // other APP1 segments are kept.
                if (!isExifSegment(seg)) out.append(image.substr(seg.at, seg.end - seg.at));
            }
            // Everything from the scan marker on is copied unchanged.
            out.append(image.substr(scan));
            return out;
        }
        case ImageContainer::Png: {
            auto chunks = pngChunks(image);
            if (!chunks) return fail("PNG 数据结构不完整");
            std::string out(kPngSignature);
            bool placed = false;
            for (const Chunk& c : *chunks) {
                if (c.type == "eXIf") continue;
                // The block goes before the first IDAT, or before IEND if there is none. pngChunks
                // succeeds only with an IEND, so the block is always placed.
                if (!placed && (c.type == "IDAT" || c.type == "IEND")) {
                    appendPngChunk(out, "eXIf", tiff);
                    placed = true;
                }
                out.append(image.substr(c.at, c.end - c.at));
            }
            return out;
        }
        case ImageContainer::WebP: {
            auto chunks = webpChunks(image);
            if (!chunks || chunks->empty()) return fail("WebP 数据结构不完整");
            // The four zero bytes hold the place of the RIFF size, which is known only at the end.
            std::string out("RIFF\0\0\0\0WEBP", 12);
            if ((*chunks)[0].type == "VP8X") {
                for (const Chunk& c : *chunks) {
                    if (c.type == "EXIF") continue;
                    const size_t at = out.size();
                    out.append(image.substr(c.at, c.end - c.at));
                    // The chunk's data starts 8 bytes after its beginning, and the flags are its
                    // first byte. They must announce the EXIF chunk appended below; the other
                    // flags are kept.
                    if (c.type == "VP8X" && c.data.size() >= 1) out[at + 8] = char(byteAt(c.data, 0) | kVp8xExif);
                }
            } else {
                uint32_t width = 0, height = 0;
                bool alpha = false;
                // Without a VP8X header the file must be one bare image chunk, whose frame header
                // supplies the canvas size for the header built here.
                if (chunks->size() != 1 || !simpleWebpFrame((*chunks)[0], width, height, alpha))
                    return fail("WebP 数据结构不完整");
                // The VP8X data is 10 bytes: flags, three reserved bytes, then width - 1 and
                // height - 1 in 24 bits each.
                std::string vp8x;
                vp8x.push_back(char(kVp8xExif | (alpha ? kVp8xAlpha : 0)));
                vp8x.append(3, '\0');
                putLe(vp8x, width - 1, 3);
                putLe(vp8x, height - 1, 3);
                appendWebpChunk(out, "VP8X", vp8x);
                out.append(image.substr((*chunks)[0].at, (*chunks)[0].end - (*chunks)[0].at));
            }
            appendWebpChunk(out, "EXIF", tiff);
            // The RIFF size leaves out "RIFF" and the field itself: a file of 1000 bytes stores
            // 992.
            setLe32(out, 4, uint32_t(out.size() - 8));
            return out;
        }
        default: return fail("该格式无法携带 Exif 数据");
    }
}

}  // namespace tarvok
