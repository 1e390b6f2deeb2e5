#include "base/text_codecs.h"

#include <cstdint>

#include "base/utf8_walk.h"

namespace tarvok {

bool isValidUtf8(std::string_view bytes) {
    size_t i = 0;
    char32_t cp;
    while (i < bytes.size()) {
        if (!nextUtf8(bytes, i, cp)) return false;
    }
    return true;
}

std::string toValidUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t start = i;
        char32_t cp;
        if (nextUtf8(bytes, i, cp))
            out.append(bytes.substr(start, i - start));
        else
            appendUtf8(out, 0xFFFD);
    }
    return out;
}

std::string decodeUtf16(std::string_view bytes, bool bigEndian) {
    std::string out;
    out.reserve(bytes.size());
    const size_t units = bytes.size() / 2;
    auto unit = [&](size_t k) -> char16_t {
        auto a = static_cast<unsigned char>(bytes[2 * k]), b = static_cast<unsigned char>(bytes[2 * k + 1]);
        return bigEndian ? char16_t(a << 8 | b) : char16_t(b << 8 | a);
    };
    for (size_t k = 0; k < units; ++k) {
        char16_t u = unit(k);
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
            char16_t low = unit(k + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00));
                ++k;
                continue;
            }
        }
        appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? char32_t(0xFFFD) : char32_t(u));
    }
    return out;
}

std::string encodeUtf16(std::string_view utf8, bool bigEndian, bool withMark) {
    std::string out;
    out.reserve(utf8.size() * 2 + 2);
    auto put = [&](char16_t u) {
        char hi = char(u >> 8), lo = char(u & 0xFF);
        if (bigEndian) {
            out += hi;
            out += lo;
        } else {
            out += lo;
            out += hi;
        }
    };
    if (withMark) put(0xFEFF);
    size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp;
        if (!nextUtf8(utf8, i, cp)) cp = 0xFFFD;
        if (cp >= 0x10000) {
            put(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            put(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            put(char16_t(cp));
        }
    }
    return out;
}

}  // namespace tarvok
