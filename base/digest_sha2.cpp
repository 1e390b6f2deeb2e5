// SHA-256 and SHA-512 (FIPS 180-4). SHA-256 uses the processor's SHA instructions where it has
// them; SHA-512 (which they do not cover) computes the message schedules of four blocks at once
// with AVX2 where the processor has it. The rounds, and the fallbacks, are portable code that
// keeps the eight working variables in place and renames them instead of moving them.
#include <immintrin.h>

#include <array>
#include <utility>

#include "base/digest_blocks.h"

namespace tarvok::digest_detail {

namespace {

// The block's working variables added into the state.
template <class Word>
inline void addWorking(std::array<Word, 8>& st, Word a, Word b, Word c, Word d, Word e, Word f, Word g, Word h) {
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
    st[4] += e;
    st[5] += f;
    st[6] += g;
    st[7] += h;
}

// ---- SHA-256 -------------------------------------------------------------------------------

using State256 = std::array<uint32_t, 8>;

alignas(16) constexpr uint32_t kK256[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u, 0xab1c5ed5u,
    0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu, 0x9bdc06a7u, 0xc19bf174u,
    0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu, 0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau,
    0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u, 0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u,
    0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu, 0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u,
    0xa2bfe8a1u, 0xa81a664bu, 0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u,
    0x19a4c116u, 0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u, 0xc67178f2u,
};

inline uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// One round on the variables named a..h for this round (the caller rotates the names).
inline void round256(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f, uint32_t g, uint32_t& h,
                     uint32_t kw) {
    const uint32_t t1 = h + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + (g ^ (e & (f ^ g))) + kw;
    const uint32_t t2 = (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + ((a & b) | (c & (a | b)));
    d += t1;
    h = t1 + t2;
}

void compress256Portable(State256& st, const uint8_t* p, size_t count) {
    for (; count; --count, p += 64) {
        uint32_t w[64];
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) w[i] = loadBe32(p + 4 * i);
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr32(w[i - 15], 7) ^ rotr32(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr32(w[i - 2], 17) ^ rotr32(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
#pragma GCC unroll 2
        for (int i = 0; i < 64; i += 8) {
            round256(a, b, c, d, e, f, g, h, kK256[i] + w[i]);
            round256(h, a, b, c, d, e, f, g, kK256[i + 1] + w[i + 1]);
            round256(g, h, a, b, c, d, e, f, kK256[i + 2] + w[i + 2]);
            round256(f, g, h, a, b, c, d, e, kK256[i + 3] + w[i + 3]);
            round256(e, f, g, h, a, b, c, d, kK256[i + 4] + w[i + 4]);
            round256(d, e, f, g, h, a, b, c, kK256[i + 5] + w[i + 5]);
            round256(c, d, e, f, g, h, a, b, kK256[i + 6] + w[i + 6]);
            round256(b, c, d, e, f, g, h, a, kK256[i + 7] + w[i + 7]);
        }
        addWorking(st, a, b, c, d, e, f, g, h);
    }
}

#pragma GCC push_options
#pragma GCC target("sha,sse4.1")

// Four rounds: group G's message words (computed from the four groups before it from G = 4 on,
// in the ring `w`) plus their constants, two rounds per instruction.
template <int G>
__attribute__((always_inline)) inline void niGroup(__m128i& abef, __m128i& cdgh, __m128i (&w)[4]) {
    if constexpr (G >= 4) {
        const __m128i x = _mm_add_epi32(_mm_sha256msg1_epu32(w[G & 3], w[(G + 1) & 3]),
                                        _mm_alignr_epi8(w[(G + 3) & 3], w[(G + 2) & 3], 4));
        w[G & 3] = _mm_sha256msg2_epu32(x, w[(G + 3) & 3]);
    }
    __m128i m = _mm_add_epi32(w[G & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(&kK256[4 * G])));
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, m);
    m = _mm_shuffle_epi32(m, 0x0e);
    abef = _mm_sha256rnds2_epu32(abef, cdgh, m);
}

template <int... G>
__attribute__((always_inline)) inline void niBlock(__m128i& abef, __m128i& cdgh, __m128i (&w)[4],
                                                   std::integer_sequence<int, G...>) {
    (niGroup<G>(abef, cdgh, w), ...);
}

void compress256Ni(State256& st, const uint8_t* p, size_t count) {
    const __m128i order = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
    // The instructions keep the state as (A, B, E, F) and (C, D, G, H).
    const __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&st[0])), 0xb1);
    const __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&st[4])), 0x1b);
    __m128i abef = _mm_alignr_epi8(dcba, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, dcba, 0xf0);
    for (; count; --count, p += 64) {
        const __m128i abefSaved = abef, cdghSaved = cdgh;
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), order);
        niBlock(abef, cdgh, w, std::make_integer_sequence<int, 16>{});
        abef = _mm_add_epi32(abef, abefSaved);
        cdgh = _mm_add_epi32(cdgh, cdghSaved);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&st[0]), _mm_blend_epi16(feba, dchg, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&st[4]), _mm_alignr_epi8(dchg, feba, 8));
}

#pragma GCC pop_options

class Sha256 final : public BlockDigest<State256, 64, 8, false> {
public:
    explicit Sha256(std::optional<DigestPath> pin)
        : BlockDigest(State256{0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au, 0x510e527fu, 0x9b05688cu,
                               0x1f83d9abu, 0x5be0cd19u},
                      usesShaInstructions(pin) ? &compress256Ni : &compress256Portable) {}
    std::string finishHex() override {
        const State256& s = finishBlocks();
        return wordsHex(s.data(), s.size(), true);
    }
};

// ---- SHA-512 -------------------------------------------------------------------------------

using State512 = std::array<uint64_t, 8>;
using Sha512Block = BlockDigest<State512, 128, 16, false>;

constexpr uint64_t kK512[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull,
};

inline uint64_t rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Maj(a, b, c) is ((a ^ b) & (b ^ c)) ^ b, and this round's b ^ c is the previous round's a ^ b:
// `ab` carries it from round to round.
__attribute__((always_inline)) inline void round512(uint64_t a, uint64_t b, uint64_t& d, uint64_t e, uint64_t f,
                                                    uint64_t g, uint64_t& h, uint64_t& ab, uint64_t kw) {
    const uint64_t t1 = h + (rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41)) + (g ^ (e & (f ^ g))) + kw;
    const uint64_t x = a ^ b;
    const uint64_t t2 = (rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39)) + ((x & ab) ^ b);
    ab = x;
    d += t1;
    h = t1 + t2;
}

// The message schedule lives in a ring of 16 words, each word computed just before its round:
// fewer values held at once than a schedule of 80 computed ahead.
template <int I>
__attribute__((always_inline)) inline void schedule512(uint64_t (&w)[16]) {
    if constexpr (I >= 16) {
        const uint64_t x15 = w[(I - 15) & 15], x2 = w[(I - 2) & 15];
        w[I & 15] += (rotr64(x2, 19) ^ rotr64(x2, 61) ^ (x2 >> 6)) + w[(I - 7) & 15] +
                     (rotr64(x15, 1) ^ rotr64(x15, 8) ^ (x15 >> 7));
    }
}

template <int I>
__attribute__((always_inline)) inline void eightRounds512(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d,
                                                          uint64_t& e, uint64_t& f, uint64_t& g, uint64_t& h,
                                                          uint64_t& ab, uint64_t (&w)[16]) {
    schedule512<I>(w);
    round512(a, b, d, e, f, g, h, ab, kK512[I] + w[I & 15]);
    schedule512<I + 1>(w);
    round512(h, a, c, d, e, f, g, ab, kK512[I + 1] + w[(I + 1) & 15]);
    schedule512<I + 2>(w);
    round512(g, h, b, c, d, e, f, ab, kK512[I + 2] + w[(I + 2) & 15]);
    schedule512<I + 3>(w);
    round512(f, g, a, b, c, d, e, ab, kK512[I + 3] + w[(I + 3) & 15]);
    schedule512<I + 4>(w);
    round512(e, f, h, a, b, c, d, ab, kK512[I + 4] + w[(I + 4) & 15]);
    schedule512<I + 5>(w);
    round512(d, e, g, h, a, b, c, ab, kK512[I + 5] + w[(I + 5) & 15]);
    schedule512<I + 6>(w);
    round512(c, d, f, g, h, a, b, ab, kK512[I + 6] + w[(I + 6) & 15]);
    schedule512<I + 7>(w);
    round512(b, c, e, f, g, h, a, ab, kK512[I + 7] + w[(I + 7) & 15]);
}

template <int... J>
__attribute__((always_inline)) inline void rounds512(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d, uint64_t& e,
                                                     uint64_t& f, uint64_t& g, uint64_t& h, uint64_t (&w)[16],
                                                     std::integer_sequence<int, J...>) {
    uint64_t ab = b ^ c;
    (eightRounds512<8 * J>(a, b, c, d, e, f, g, h, ab, w), ...);
}

__attribute__((always_inline)) inline void compress512Blocks(State512& st, const uint8_t* p, size_t count) {
    for (; count; --count, p += 128) {
        uint64_t w[16];
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) w[i] = loadBe64(p + 8 * i);
        uint64_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
        rounds512(a, b, c, d, e, f, g, h, w, std::make_integer_sequence<int, 10>{});
        addWorking(st, a, b, c, d, e, f, g, h);
    }
}

void compress512Portable(State512& st, const uint8_t* p, size_t count) { compress512Blocks(st, p, count); }

// The same code where the processor rotates without touching flags or its source (BMI2's rorx).
__attribute__((target("bmi2"))) void compress512Bmi2(State512& st, const uint8_t* p, size_t count) {
    compress512Blocks(st, p, count);
}

// Four blocks at a time where the processor has AVX2: the message schedules of four blocks do not
// depend on the state, so they are computed together, one block per 64-bit lane, and the rounds
// of each block then run on the scalar units (with BMI2's rotations) from the words so prepared.
// The schedule's work leaves the rounds' units, which are what the scalar code waits on.
#pragma GCC push_options
#pragma GCC target("avx2,bmi2")

template <int N>
__attribute__((always_inline)) inline __m256i rotr64x4(__m256i x) {
    return _mm256_or_si256(_mm256_srli_epi64(x, N), _mm256_slli_epi64(x, 64 - N));
}

// Words I..I+3 of four blocks 128 bytes apart, as four vectors of one word each (block j in lane j).
template <int I>
__attribute__((always_inline)) inline void loadWords4(const uint8_t* p, __m256i* w) {
    const __m256i swap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                          15, 14, 13, 12, 11, 10, 9, 8);
    const auto row = [&](int j) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 128 * j + 8 * I)); };
    const __m256i r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    const __m256i t0 = _mm256_unpacklo_epi64(r0, r1), t1 = _mm256_unpackhi_epi64(r0, r1);
    const __m256i t2 = _mm256_unpacklo_epi64(r2, r3), t3 = _mm256_unpackhi_epi64(r2, r3);
    w[I] = _mm256_shuffle_epi8(_mm256_permute2x128_si256(t0, t2, 0x20), swap);
    w[I + 1] = _mm256_shuffle_epi8(_mm256_permute2x128_si256(t1, t3, 0x20), swap);
    w[I + 2] = _mm256_shuffle_epi8(_mm256_permute2x128_si256(t0, t2, 0x31), swap);
    w[I + 3] = _mm256_shuffle_epi8(_mm256_permute2x128_si256(t1, t3, 0x31), swap);
}

// Round t's K + W of the four blocks: wk[t][j] for block j.
using Prepared512 = uint64_t[80][4];

__attribute__((always_inline)) inline void storePrepared(int t, const __m256i* w, Prepared512& wk) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(wk[t]), _mm256_add_epi64(w[t], _mm256_set1_epi64x(int64_t(kK512[t]))));
}

// The four blocks' first 16 words (from `p`), prepared.
__attribute__((always_inline)) inline void loadFour512(const uint8_t* p, __m256i* w, Prepared512& wk) {
    loadWords4<0>(p, w);
    loadWords4<4>(p, w);
    loadWords4<8>(p, w);
    loadWords4<12>(p, w);
#pragma GCC unroll 16
    for (int t = 0; t < 16; ++t) storePrepared(t, w, wk);
}

// Word t (16 to 79) of the four blocks' schedules, prepared.
__attribute__((always_inline)) inline void scheduleStep512(int t, __m256i* w, Prepared512& wk) {
    const __m256i x15 = w[t - 15], x2 = w[t - 2];
    const __m256i s0 = _mm256_xor_si256(_mm256_xor_si256(rotr64x4<1>(x15), rotr64x4<8>(x15)), _mm256_srli_epi64(x15, 7));
    const __m256i s1 = _mm256_xor_si256(_mm256_xor_si256(rotr64x4<19>(x2), rotr64x4<61>(x2)), _mm256_srli_epi64(x2, 6));
    w[t] = _mm256_add_epi64(_mm256_add_epi64(w[t - 16], s0), _mm256_add_epi64(w[t - 7], s1));
    storePrepared(t, w, wk);
}

template <int I>
__attribute__((always_inline)) inline void eightPreparedRounds512(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d,
                                                                  uint64_t& e, uint64_t& f, uint64_t& g, uint64_t& h,
                                                                  uint64_t& ab, const uint64_t* wk) {
    round512(a, b, d, e, f, g, h, ab, wk[4 * I]);
    round512(h, a, c, d, e, f, g, ab, wk[4 * (I + 1)]);
    round512(g, h, b, c, d, e, f, ab, wk[4 * (I + 2)]);
    round512(f, g, a, b, c, d, e, ab, wk[4 * (I + 3)]);
    round512(e, f, h, a, b, c, d, ab, wk[4 * (I + 4)]);
    round512(d, e, g, h, a, b, c, ab, wk[4 * (I + 5)]);
    round512(c, d, f, g, h, a, b, ab, wk[4 * (I + 6)]);
    round512(b, c, e, f, g, h, a, ab, wk[4 * (I + 7)]);
}

// Where the rounds of block j of the four (prepared in `wk`, lane j) leave off for a part of the
// next four blocks' schedule: `ahead` (null after the last four) holds their words, and block j
// computes words 16 + 16 j to 31 + 16 j, one or two after each eight rounds, so that the vector
// work runs beside the rounds instead of between them.
struct Ahead512 {
    __m256i* w;
    Prepared512* wk;
};

template <int J>
__attribute__((always_inline)) inline void aheadPart512(const Ahead512& ahead, int j) {
    if (!ahead.w) return;
#pragma GCC unroll 2
    for (int k = 16 * J / 10; k < 16 * (J + 1) / 10; ++k) scheduleStep512(16 + 16 * j + k, ahead.w, *ahead.wk);
}

template <int... J>
__attribute__((always_inline)) inline void preparedBlock512(State512& st, const uint64_t* wk, const Ahead512& ahead,
                                                            int j, std::integer_sequence<int, J...>) {
    uint64_t a = st[0], b = st[1], c = st[2], d = st[3], e = st[4], f = st[5], g = st[6], h = st[7];
    uint64_t ab = b ^ c;
    ((eightPreparedRounds512<8 * J>(a, b, c, d, e, f, g, h, ab, wk), aheadPart512<J>(ahead, j)), ...);
    addWorking(st, a, b, c, d, e, f, g, h);
}

void compress512Avx2(State512& st, const uint8_t* p, size_t count) {
    if (count >= 4) {
        alignas(32) uint64_t wk[2][80][4];
        __m256i w[80];
        loadFour512(p, w, wk[0]);
        for (int t = 16; t < 80; ++t) scheduleStep512(t, w, wk[0]);
        for (int now = 0; count >= 4; count -= 4, p += 512, now ^= 1) {
            const Ahead512 ahead = count >= 8 ? Ahead512{w, &wk[now ^ 1]} : Ahead512{nullptr, nullptr};
            if (ahead.w) loadFour512(p + 512, w, wk[now ^ 1]);
            for (int j = 0; j < 4; ++j)
                preparedBlock512(st, &wk[now][0][j], ahead, j, std::make_integer_sequence<int, 10>{});
        }
    }
    compress512Blocks(st, p, count);
}

#pragma GCC pop_options

Sha512Block::Compress compress512For(DigestPath path) {
    switch (path) {
        case DigestPath::avx2: return &compress512Avx2;
        case DigestPath::bmi2: return &compress512Bmi2;
        case DigestPath::portable:
        case DigestPath::shaInstructions: break;
    }
    return &compress512Portable;
}

class Sha512 final : public Sha512Block {
public:
    explicit Sha512(std::optional<DigestPath> pin)
        : BlockDigest(State512{0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull,
                               0xa54ff53a5f1d36f1ull, 0x510e527fade682d1ull, 0x9b05688c2b3e6c1full,
                               0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull},
                      compress512For(chosenPath({DigestPath::avx2, DigestPath::bmi2}, pin))) {}
    std::string finishHex() override {
        const State512& s = finishBlocks();
        return wordsHex(s.data(), s.size(), true);
    }
};

}  // namespace

std::unique_ptr<StreamDigest> makeSha256(std::optional<DigestPath> pin) { return std::make_unique<Sha256>(pin); }
std::unique_ptr<StreamDigest> makeSha512(std::optional<DigestPath> pin) { return std::make_unique<Sha512>(pin); }

}  // namespace tarvok::digest_detail
