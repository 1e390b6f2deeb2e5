// MD5 (RFC 1321), portable code: the four rounds written out step by step, so that each step's
// message word, constant and rotation are fixed at compile time.
#include <array>

#include "base/digest_blocks.h"

namespace tarvok::digest_detail {

namespace {

using State = std::array<uint32_t, 4>;

constexpr uint32_t kT[64] = {
    0xd76aa478u, 0xe8c7b756u, 0x242070dbu, 0xc1bdceeeu, 0xf57c0fafu, 0x4787c62au, 0xa8304613u, 0xfd469501u,
    0x698098d8u, 0x8b44f7afu, 0xffff5bb1u, 0x895cd7beu, 0x6b901122u, 0xfd987193u, 0xa679438eu, 0x49b40821u,
    0xf61e2562u, 0xc040b340u, 0x265e5a51u, 0xe9b6c7aau, 0xd62f105du, 0x02441453u, 0xd8a1e681u, 0xe7d3fbc8u,
    0x21e1cde6u, 0xc33707d6u, 0xf4d50d87u, 0x455a14edu, 0xa9e3e905u, 0xfcefa3f8u, 0x676f02d9u, 0x8d2a4c8au,
    0xfffa3942u, 0x8771f681u, 0x6d9d6122u, 0xfde5380cu, 0xa4beea44u, 0x4bdecfa9u, 0xf6bb4b60u, 0xbebfbc70u,
    0x289b7ec6u, 0xeaa127fau, 0xd4ef3085u, 0x04881d05u, 0xd9d4d039u, 0xe6db99e5u, 0x1fa27cf8u, 0xc4ac5665u,
    0xf4292244u, 0x432aff97u, 0xab9423a7u, 0xfc93a039u, 0x655b59c3u, 0x8f0ccc92u, 0xffeff47du, 0x85845dd1u,
    0x6fa87e4fu, 0xfe2ce6e0u, 0xa3014314u, 0x4e0811a1u, 0xf7537e82u, 0xbd3af235u, 0x2ad7d2bbu, 0xeb86d391u,
};

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The round functions written so that `x` (the step's newest value, on which each step waits)
// enters as late as possible.
inline uint32_t fF(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t fH(uint32_t x, uint32_t y, uint32_t z) { return x ^ (y ^ z); }
inline uint32_t fI(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

template <uint32_t (*F)(uint32_t, uint32_t, uint32_t), int S>
inline void step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t) {
    a = rotl(a + x + t + F(b, c, d), S) + b;
}

// G(b, c, d) = (b & d) | (c & ~d), whose two halves share no bit: added one after the other, only
// the last addition waits for b.
template <int S>
inline void stepG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t) {
    a = rotl(a + x + t + (c & ~d) + (b & d), S) + b;
}

void compress(State& st, const uint8_t* p, size_t count) {
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
    for (; count; --count, p += 64) {
        uint32_t x[16];
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) x[i] = loadLe32(p + 4 * i);
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
        // Round 1: words in order; rotations 7, 12, 17, 22.
#pragma GCC unroll 4
        for (int i = 0; i < 16; i += 4) {
            step<fF, 7>(a, b, c, d, x[i], kT[i]);
            step<fF, 12>(d, a, b, c, x[i + 1], kT[i + 1]);
            step<fF, 17>(c, d, a, b, x[i + 2], kT[i + 2]);
            step<fF, 22>(b, c, d, a, x[i + 3], kT[i + 3]);
        }
        // Round 2: word (5i + 1) mod 16; rotations 5, 9, 14, 20.
#pragma GCC unroll 4
        for (int i = 16; i < 32; i += 4) {
            stepG<5>(a, b, c, d, x[(5 * i + 1) & 15], kT[i]);
            stepG<9>(d, a, b, c, x[(5 * i + 6) & 15], kT[i + 1]);
            stepG<14>(c, d, a, b, x[(5 * i + 11) & 15], kT[i + 2]);
            stepG<20>(b, c, d, a, x[(5 * i + 16) & 15], kT[i + 3]);
        }
        // Round 3: word (3i + 5) mod 16; rotations 4, 11, 16, 23.
#pragma GCC unroll 4
        for (int i = 32; i < 48; i += 4) {
            step<fH, 4>(a, b, c, d, x[(3 * i + 5) & 15], kT[i]);
            step<fH, 11>(d, a, b, c, x[(3 * i + 8) & 15], kT[i + 1]);
            step<fH, 16>(c, d, a, b, x[(3 * i + 11) & 15], kT[i + 2]);
            step<fH, 23>(b, c, d, a, x[(3 * i + 14) & 15], kT[i + 3]);
        }
        // Round 4: word 7i mod 16; rotations 6, 10, 15, 21.
#pragma GCC unroll 4
        for (int i = 48; i < 64; i += 4) {
            step<fI, 6>(a, b, c, d, x[(7 * i) & 15], kT[i]);
            step<fI, 10>(d, a, b, c, x[(7 * i + 7) & 15], kT[i + 1]);
            step<fI, 15>(c, d, a, b, x[(7 * i + 14) & 15], kT[i + 2]);
            step<fI, 21>(b, c, d, a, x[(7 * i + 21) & 15], kT[i + 3]);
        }
        a += a0;
        b += b0;
        c += c0;
        d += d0;
    }
    st = {a, b, c, d};
}

class Md5 final : public BlockDigest<State, 64, 8, true> {
public:
    Md5() : BlockDigest(State{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u}, &compress) {}
    std::string finishHex() override {
        const State& s = finishBlocks();
        return wordsHex(s.data(), s.size(), false);
    }
};

}  // namespace

std::unique_ptr<StreamDigest> makeMd5() { return std::make_unique<Md5>(); }

}  // namespace tarvok::digest_detail
