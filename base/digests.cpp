/*
 * Picks an implementation for a digest kind and feeds it bytes. makeStreamDigest passes the
 * optional pin on to the SHA factories, while chosenPath settles a path by walking a preference
 * list against cpuHasDigestPath, which caches what CPUID reported. CRC-32 is implemented here on
 * top of zlib, and digestHex wraps the create, add, finish sequence for input already in memory.
 */
#include "base/digests.h"

#include <cpuid.h>
#include <zlib.h>

#include "base/digest_blocks.h"

namespace tarvok {

namespace {

bool detectShaInstructions() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    // Both bits are taken now because the leaf 7 query below overwrites c.
    const bool sse41 = c & (1u << 19), ssse3 = c & (1u << 9);
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const bool sha = b & (1u << 29);
    return sha && sse41 && ssse3;
}

bool detectBmi2() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 8));
}

// AVX2 that the system keeps the registers of (the OS saves the YMM state), and BMI2.
bool detectAvx2AndBmi2() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 27)) || !(c & (1u << 28))) return false;  // OSXSAVE, AVX
    unsigned lo = 0, hi = 0;  // XCR0: the XMM and YMM state is saved
    // XGETBV faults unless OSXSAVE is set, so the check above has to come first.
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    // Bit 1 is XMM and bit 2 is YMM, and both are needed: 7 & 6 is 6 and passes, 3 & 6 is 2 and
    // fails.
    if ((lo & 6) != 6) return false;
    return detectBmi2() && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 5));
}

// zlib's CRC-32, fed in pieces that fit its 32-bit length.
class Crc32Digest final : public StreamDigest {
public:
    void add(const void* data, size_t size) override {
        const auto* p = static_cast<const Bytef*>(data);
        // An empty piece must not reach zlib: given a null pointer, crc32_z returns the initial
        // value, which would discard the running checksum.
        while (size) {
            const uInt piece = uInt(std::min<size_t>(size, 1u << 30));
            crc_ = crc32_z(crc_, p, piece);
            p += piece;
            size -= piece;
        }
    }
    std::string finishHex() override {
        const uint32_t v = uint32_t(crc_);
        return digest_detail::wordsHex(&v, 1, true);
    }

private:
    uLong crc_ = crc32_z(0, nullptr, 0);
};

}  // namespace

namespace digest_detail {

// The order of `own` is the preference. With {avx2, bmi2} and no pin, a processor with both gets
// avx2; pinning bmi2 skips avx2; pinning shaInstructions matches nothing and ends at portable.
DigestPath chosenPath(std::initializer_list<DigestPath> own, std::optional<DigestPath> pin) {
    for (DigestPath path : own)
        if ((!pin || *pin == path) && cpuHasDigestPath(path)) return path;
    return DigestPath::portable;
}

}  // namespace digest_detail

bool cpuHasDigestPath(DigestPath path) {
    // Function-local statics, so detection runs once, on the first call, even when threads race to
    // it.
    static const bool sha = detectShaInstructions(), bmi2 = detectBmi2(), avx2 = detectAvx2AndBmi2();
    switch (path) {
        case DigestPath::portable: return true;
        case DigestPath::shaInstructions: return sha;
        case DigestPath::bmi2: return bmi2;
        case DigestPath::avx2: return avx2;
    }
    return false;
}

std::optional<DigestKind> digestKindNamed(std::string_view name) {
    if (name == "md5") return DigestKind::md5;
    if (name == "sha1") return DigestKind::sha1;
    if (name == "sha256") return DigestKind::sha256;
    if (name == "sha512") return DigestKind::sha512;
    if (name == "crc32") return DigestKind::crc32;
    return std::nullopt;
}

std::unique_ptr<StreamDigest> makeStreamDigest(DigestKind kind, std::optional<DigestPath> pin) {
    switch (kind) {
        // MD5 and CRC-32 have a single implementation here, so `pin` has no effect on them.
        case DigestKind::md5: return digest_detail::makeMd5();
        case DigestKind::sha1: return digest_detail::makeSha1(pin);
        case DigestKind::sha256: return digest_detail::makeSha256(pin);
        case DigestKind::sha512: return digest_detail::makeSha512(pin);
        case DigestKind::crc32: return std::make_unique<Crc32Digest>();
    }
    return nullptr;
}

std::string digestHex(DigestKind kind, std::string_view bytes, std::optional<DigestPath> pin) {
    auto d = makeStreamDigest(kind, pin);
    d->add(bytes);
    return d->finishHex();
}

}  // namespace tarvok
