// Crafted ZIP files for the package tests: each entry's stored name, data, method and declared
// size are the test's to choose, so archives can lie about sizes, carry escaping names or links.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvok::test {

// When `stream` is set, `data` is ignored. `declaredSize` and `crc` change only what the headers
// say, not the packed bytes.
struct ZipItem {
    std::string name;
    std::string data;
    bool deflate = true;
    std::optional<uint32_t> declaredSize;  // none: the true size
    std::optional<uint32_t> crc;           // none: the true CRC
    uint32_t unixMode = 0;                 // non-zero: made on Unix with these mode bits (0120777: a link)
    // Data made piece by piece (for large entries): called until it answers an empty piece.
    std::function<std::string()> stream;
};

inline void zput16(std::string& b, uint32_t v) {
    b.push_back(char(v & 0xFF));
    b.push_back(char((v >> 8) & 0xFF));
}
// Low half first, so 0x04034b50 is stored as the bytes 50 4B 03 04, the little-endian order ZIP
// uses.
inline void zput32(std::string& b, uint32_t v) {
    zput16(b, v & 0xFFFF);
    zput16(b, v >> 16);
}

// The archive's bytes.
inline std::string buildZip(const std::vector<ZipItem>& items) {
    std::string out, central;
    for (const auto& it : items) {
        std::string packed;
        uint32_t crc = uint32_t(crc32(0, nullptr, 0));
        uint64_t size = 0;
        z_stream z{};
        // Negative window bits make zlib write raw deflate data without its own header and
        // trailer, the form a ZIP entry holds.
        if (it.deflate) deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        auto feed = [&](const std::string& piece, bool last) {
            // Checksum and size run over the unpacked bytes, so they add up correctly across the
            // pieces of a streamed entry.
            crc = uint32_t(crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), uInt(piece.size())));
            size += piece.size();
            if (!it.deflate) {
                packed += piece;
                return;
            }
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
            z.avail_in = uInt(piece.size());
            std::string buf(1 << 16, '\0');
            int rc;
            // A full output buffer means deflate may hold more, so it is called again. On the last
            // piece the loop also runs until Z_STREAM_END, as the stream is complete only then.
            do {
                z.next_out = reinterpret_cast<Bytef*>(buf.data());
                z.avail_out = uInt(buf.size());
                rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                packed.append(buf.data(), buf.size() - z.avail_out);
            } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
        };
        if (it.stream) {
            for (std::string p = it.stream(); !p.empty(); p = it.stream()) feed(p, false);
            // The empty final piece makes deflate finish its stream; for a stored entry it adds
            // nothing.
            feed("", true);
        } else {
            feed(it.data, true);
        }
        if (it.deflate) deflateEnd(&z);
        const uint32_t method = it.deflate ? 8 : 0;
        const uint32_t declared = it.declaredSize.value_or(uint32_t(size));
        const uint32_t crcOut = it.crc.value_or(crc);
        // Taken before the local header is appended, because the central record must point at that
        // header's first byte.
        const uint32_t offset = uint32_t(out.size());
        zput32(out, 0x04034b50);
        zput16(out, 20);
        // Flag bit 11 marks the name as UTF-8.
        zput16(out, 0x0800);
        zput16(out, method);
        zput32(out, 0);
        zput32(out, crcOut);
        zput32(out, uint32_t(packed.size()));
        zput32(out, declared);
        zput16(out, uint32_t(it.name.size()));
        zput16(out, 0);
        out += it.name;
        out += packed;
        zput32(central, 0x02014b50);
        // High byte 3 means made on Unix, which tells readers that the external attributes carry a
        // mode; 20 stands for version 2.0.
        zput16(central, it.unixMode ? (3u << 8) | 20 : 20);
        zput16(central, 20);
        zput16(central, 0x0800);
        zput16(central, method);
        zput32(central, 0);
        zput32(central, crcOut);
        zput32(central, uint32_t(packed.size()));
        zput32(central, declared);
        zput16(central, uint32_t(it.name.size()));
        zput16(central, 0);
        zput16(central, 0);
        zput16(central, 0);
        zput16(central, 0);
        // The mode sits in the upper 16 bits: 0120777 is 0xA1FF and is stored as 0xA1FF0000.
        zput32(central, it.unixMode << 16);
        zput32(central, offset);
        central += it.name;
    }
    const uint32_t cdOffset = uint32_t(out.size());
    // The directory follows the last entry; readers find it through the offset and length in the
    // end record.
    out += central;
    zput32(out, 0x06054b50);
    zput16(out, 0);
    zput16(out, 0);
    zput16(out, uint32_t(items.size()));
    zput16(out, uint32_t(items.size()));
    zput32(out, uint32_t(central.size()));
    zput32(out, cdOffset);
    zput16(out, 0);
    return out;
}

}  // namespace tarvok::test
