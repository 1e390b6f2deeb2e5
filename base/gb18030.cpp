// Our GB18030 codec over the kept tables (base/gb18030_table.h): one- and two-byte sequences
// by table, four-byte sequences of the basic plane by index ranges, and the supplementary planes
// by their linear four-byte index.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include <fmt/format.h>

#include "base/text_codecs.h"
#include "base/utf8_walk.h"
#include "base/gb18030_table.h"

namespace tarvok {
namespace {

namespace t = gb18030_table;

// This is (0x90 - 0x81) * 12600, so U+10000 is the sequence 90 30 81 30; the last index, 1237575,
// stands for E3 32 9A 35, which is U+10FFFF.
constexpr uint32_t kSupplementaryFirst = 189000;  // four-byte index of U+10000
constexpr uint32_t kSupplementaryLast = kSupplementaryFirst + 0xFFFFF;

// The last three bytes take 10, 126 and 10 values, which gives the weights 1260 and 12600. Callers
// check the byte ranges first, since a smaller byte would wrap the unsigned subtraction.
uint32_t fourIndex(unsigned b1, unsigned b2, unsigned b3, unsigned b4) {
    return (b1 - 0x81) * 12600 + (b2 - 0x30) * 1260 + (b3 - 0x81) * 10 + (b4 - 0x30);
}

// 0: no character.
char32_t fourByteCodePoint(uint32_t index) {
    if (index < t::kFourBasicEnd) {
        const auto* end = std::end(t::kFourRanges);
        // The search finds the first range that starts beyond `index`, so the one before it holds
        // `index`; a range with code point 0 is a gap.
        const auto* r = std::upper_bound(std::begin(t::kFourRanges), end, index,
                                         [](uint32_t i, const t::FourRange& fr) { return i < fr.index; });
        if (r == std::begin(t::kFourRanges)) return 0;
        --r;
        return r->codePoint ? char32_t(r->codePoint + (index - r->index)) : 0;
    }
    if (index >= kSupplementaryFirst && index <= kSupplementaryLast) return char32_t(0x10000 + index - kSupplementaryFirst);
    return 0;
}

// Code point of the basic plane -> its sequence: 0x10000 | two bytes, kFourFlag | four-byte index, or 0.
constexpr uint32_t kTwoFlag = 0x10000;
// This bit lies above the largest index four bytes can form, 1587599, so masking it off gives the
// index back.
constexpr uint32_t kFourFlag = 0x80000000u;

// Inverts the decoding tables once, on first use, into a 256 KB heap array. Two-byte sequences go
// in first and four-byte ones fill only empty cells, so a character that has both gets the
// shorter.
const std::array<uint32_t, 0x10000>& encodeTable() {
    static const std::unique_ptr<std::array<uint32_t, 0x10000>> table = [] {
        auto tab = std::make_unique<std::array<uint32_t, 0x10000>>();
        tab->fill(0);
        for (uint32_t i = 0; i < std::size(t::kTwoByte); ++i) {
            uint16_t cp = t::kTwoByte[i];
            if (!cp || (*tab)[cp]) continue;  // the first sequence of a character is its encoding
            uint32_t lead = 0x81 + i / 190, trail = i % 190;
            // Trail bytes skip 0x7F: cell 62 becomes 0x7E, cell 63 becomes 0x80 and cell 189
            // becomes 0xFE.
            trail += trail < 0x3F ? 0x40 : 0x41;
            (*tab)[cp] = kTwoFlag | lead << 8 | trail;
        }
        for (size_t r = 0; r < std::size(t::kFourRanges); ++r) {
            const auto& fr = t::kFourRanges[r];
            if (!fr.codePoint) continue;
            // A range stores only its start, so it runs up to the start of the next one.
            uint32_t end = r + 1 < std::size(t::kFourRanges) ? t::kFourRanges[r + 1].index : t::kFourBasicEnd;
            for (uint32_t i = fr.index; i < end; ++i) {
                uint32_t cp = fr.codePoint + (i - fr.index);
                if (cp < 0x10000 && !(*tab)[cp]) (*tab)[cp] = kFourFlag | i;
            }
        }
        return tab;
    }();
    return *table;
}

// The inverse of `fourIndex`: each byte is one digit of the index, with 126 values for the third
// byte and 10 for the second and fourth.
void appendFour(std::string& out, uint32_t index) {
    out += char(0x81 + index / 12600);
    out += char(0x30 + index / 1260 % 10);
    out += char(0x81 + index / 10 % 126);
    out += char(0x30 + index % 10);
}

Error badSequence(size_t at) { return Error(fmt::format("GB18030 解码失败：第 {} 字节处不是有效的字符", at + 1)); }

}  // namespace

Result<std::string> decodeGb18030(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    auto b = [&](size_t k) -> unsigned { return static_cast<unsigned char>(bytes[k]); };
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned c = b(i);
        if (c < 0x80) {
            out += char(c);
            ++i;
            continue;
        }
        if (c == 0x80) {
            // Byte 0x80 matters for decoding only: the encoder never writes it as a lone byte.
            if (!t::kByte80) return fail(badSequence(i));
            appendUtf8(out, t::kByte80);
            ++i;
            continue;
        }
        if (c == 0xFF || i + 1 >= bytes.size()) return fail(badSequence(i));
        const unsigned c2 = b(i + 1);
        // A digit as second byte marks a four-byte sequence; two-byte trails start at 0x40, so the
        // two forms can't be confused.
        if (c2 >= 0x30 && c2 <= 0x39) {
            if (i + 3 >= bytes.size()) return fail(badSequence(i));
            const unsigned c3 = b(i + 2), c4 = b(i + 3);
            if (c3 < 0x81 || c3 > 0xFE || c4 < 0x30 || c4 > 0x39) return fail(badSequence(i));
            char32_t cp = fourByteCodePoint(fourIndex(c, c2, c3, c4));
            if (!cp) return fail(badSequence(i));
            appendUtf8(out, cp);
            i += 4;
            continue;
        }
        if (c2 < 0x40 || c2 == 0x7F || c2 == 0xFF) return fail(badSequence(i));
        // Each lead byte has 190 cells, 63 below 0x7F and 127 above it: 81 80 is cell 63, and FE
        // FE is cell 23939.
        uint16_t cp = t::kTwoByte[(c - 0x81) * 190 + (c2 < 0x7F ? c2 - 0x40 : c2 - 0x41)];
        if (!cp) return fail(badSequence(i));
        appendUtf8(out, cp);
        i += 2;
    }
    return out;
}

Result<std::string> encodeGb18030(std::string_view utf8) {
    const auto& tab = encodeTable();
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        // `nextUtf8` moves `i`, so the start is kept for the error message.
        size_t at = i;
        char32_t cp;
        if (!nextUtf8(utf8, i, cp)) return fail(fmt::format("第 {} 字节处不是有效的 UTF-8 文本", at + 1));
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp >= 0x10000) {
            // U+1F600 has index 189000 + 62976 = 251976 and is written 94 39 FC 36. Taking these
            // characters here also keeps `tab[cp]` below within its 0x10000 entries.
            appendFour(out, kSupplementaryFirst + uint32_t(cp - 0x10000));
        } else if (uint32_t v = tab[cp]; v & kFourFlag) {
            appendFour(out, v & ~kFourFlag);
        } else if (v & kTwoFlag) {
            out += char((v >> 8) & 0xFF);
            out += char(v & 0xFF);
        } else {
            return fail(fmt::format("字符 U+{:04X} 无法用 GB18030 表示", uint32_t(cp)));
        }
    }
    return out;
}

}  // namespace tarvok
