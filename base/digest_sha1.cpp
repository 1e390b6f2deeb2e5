// SHA-1 (FIPS 180-4): the processor's SHA instructions where it has them, portable code elsewhere.
#include <immintrin.h>

#include <array>
#include <utility>

#include "base/digest_blocks.h"

namespace tarvok::digest_detail {

namespace {

using State = std::array<uint32_t, 5>;

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void compressPortable(State& st, const uint8_t* p, size_t count) {
    for (; count; --count, p += 64) {
        uint32_t w[80];
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) w[i] = loadBe32(p + 4 * i);
        for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4];
        auto round = [&](uint32_t f, uint32_t k, uint32_t wi) {
            const uint32_t t = rotl(a, 5) + f + e + k + wi;
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = t;
        };
        for (int i = 0; i < 20; ++i) round(d ^ (b & (c ^ d)), 0x5a827999u, w[i]);
        for (int i = 20; i < 40; ++i) round(b ^ c ^ d, 0x6ed9eba1u, w[i]);
        for (int i = 40; i < 60; ++i) round((b & c) | (d & (b | c)), 0x8f1bbcdcu, w[i]);
        for (int i = 60; i < 80; ++i) round(b ^ c ^ d, 0xca62c1d6u, w[i]);
        st[0] += a;
        st[1] += b;
        st[2] += c;
        st[3] += d;
        st[4] += e;
    }
}

#pragma GCC push_options
#pragma GCC target("sha,sse4.1")

// Four rounds: group G's message words (computed from the four before them from G = 4 on, in
// the ring `w`), its E term from the state before the previous group, and the round function of
// its fifth of the rounds.
template <int G>
__attribute__((always_inline)) inline void niGroup(__m128i& abcd, __m128i& prev, __m128i& e0, __m128i (&w)[4]) {
    if constexpr (G >= 4)
        w[G & 3] = _mm_sha1msg2_epu32(
            _mm_xor_si128(_mm_sha1msg1_epu32(w[G & 3], w[(G + 1) & 3]), w[(G + 2) & 3]), w[(G + 3) & 3]);
    const __m128i e = G == 0 ? _mm_add_epi32(e0, w[0]) : _mm_sha1nexte_epu32(prev, w[G & 3]);
    prev = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, G / 5);
}

template <int... G>
__attribute__((always_inline)) inline void niBlock(__m128i& abcd, __m128i& prev, __m128i& e0, __m128i (&w)[4],
                                                   std::integer_sequence<int, G...>) {
    (niGroup<G>(abcd, prev, e0, w), ...);
}

void compressNi(State& st, const uint8_t* p, size_t count) {
    const __m128i order = _mm_set_epi64x(0x0001020304050607ll, 0x08090a0b0c0d0e0fll);
    // A in the highest lane, as the instructions take it; E alone in the highest lane of its own.
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(st.data())), 0x1b);
    __m128i e0 = _mm_set_epi32(int(st[4]), 0, 0, 0);
    for (; count; --count, p += 64) {
        const __m128i abcdSaved = abcd, e0Saved = e0;
        __m128i w[4], prev;
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), order);
        niBlock(abcd, prev, e0, w, std::make_integer_sequence<int, 20>{});
        e0 = _mm_sha1nexte_epu32(prev, e0Saved);
        abcd = _mm_add_epi32(abcd, abcdSaved);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(st.data()), _mm_shuffle_epi32(abcd, 0x1b));
    st[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

#pragma GCC pop_options

class Sha1 final : public BlockDigest<State, 64, 8, false> {
public:
    explicit Sha1(std::optional<DigestPath> pin)
        : BlockDigest(State{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u},
                      usesShaInstructions(pin) ? &compressNi : &compressPortable) {}
    std::string finishHex() override {
        const State& s = finishBlocks();
        return wordsHex(s.data(), s.size(), true);
    }
};

}  // namespace

std::unique_ptr<StreamDigest> makeSha1(std::optional<DigestPath> pin) { return std::make_unique<Sha1>(pin); }

}  // namespace tarvok::digest_detail
