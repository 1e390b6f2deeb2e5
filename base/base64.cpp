/*
 * Encoding packs three bytes into four symbols through one alphabet, and decoding goes back
 * through a reverse table built from that same alphabet at compile time. The URL-safe pair has no
 * codec of its own: it swaps the two differing symbols and handles padding around the standard
 * functions. No state is kept between calls.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace tarvok {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet map to -1. Lookups cast to unsigned char, so a byte above 127 can't
// become a negative index.
constexpr std::array<int8_t, 256> kValues = [] {
    std::array<int8_t, 256> v{};
    v.fill(-1);
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = int8_t(i);
    return v;
}();
}  // namespace

std::string encodeBase64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    auto at = [&](size_t k) { return uint32_t(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One leftover byte gives two symbols and "==", two give three and "=". For example, "M"
    // (0x4D) splits into 19 and 16, giving "TQ==".
    if (size_t rest = bytes.size() - i) {
        uint32_t n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> decodeBase64(std::string_view text, bool padded) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t acc = 0;
    int bits = 0;
    size_t symbols = 0, pads = 0;
    for (char ch : text) {
        if (ch == '\r' || ch == '\n') continue;
        if (ch == '=') {
            if (!padded) return std::nullopt;
            ++pads;
            continue;
        }
        if (pads) return std::nullopt;  // data after padding
        int8_t v = kValues[static_cast<unsigned char>(ch)];
        if (v < 0) return std::nullopt;
        ++symbols;
        // Bits already written stay in acc and shift out at its top; only the low bits are read.
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
    }
    // A single leftover symbol carries 6 bits, too few for a byte.
    const size_t rem = symbols % 4;
    if (rem == 1) return std::nullopt;
    if (padded && (pads != (rem ? 4 - rem : 0))) return std::nullopt;
    // The unused low bits of the last symbol must be zero (a canonical encoding).
    if (bits && (acc & ((1u << bits) - 1))) return std::nullopt;
    return out;
}

std::string encodeBase64Url(std::string_view bytes) {
    std::string out = encodeBase64(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

std::optional<std::string> decodeBase64Url(std::string_view text) {
    std::string standard(text);
    for (char& c : standard) {
        // Checked before translation, because the standard decoder would accept "+" and "/" and
        // skip line breaks.
        if (c == '+' || c == '/' || c == '=' || c == '\r' || c == '\n') return std::nullopt;
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    }
    return decodeBase64(standard, false);
}

}  // namespace tarvok
