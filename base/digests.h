// Digests of large inputs computed in this process: MD5, SHA-1, SHA-256, SHA-512 and CRC-32,
// fed piece by piece. The system's provider (base/digest_windows) costs a call per piece and,
// under Wine, runs several times slower than these; file hashing the user waits for uses these.
//
// SHA-1 and SHA-256 use the processor's SHA instructions where it has them and portable code
// elsewhere; SHA-512 uses AVX2 with BMI2, or BMI2 alone, where the processor has them, and
// portable code elsewhere (the processor is asked once with CPUID); MD5 is portable code; CRC-32
// (the IEEE polynomial, as ZIP uses it) is zlib's.
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvok {

enum class DigestKind { md5, sha1, sha256, sha512, crc32 };

// The kind of a name exactly as written: "md5", "sha1", "sha256", "sha512" or "crc32".
std::optional<DigestKind> digestKindNamed(std::string_view name);

class StreamDigest {
public:
    virtual ~StreamDigest() = default;
    virtual void add(const void* data, size_t size) = 0;
    void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }
    // The digest as lower-case hexadecimal (CRC-32 as exactly 8 digits); the object is spent afterwards.
    virtual std::string finishHex() = 0;
};

// The ways a digest is computed: portable code, the SHA instructions with SSE4.1 (SHA-1 and
// SHA-256), BMI2's rotations (SHA-512), and AVX2 with BMI2, four blocks at a time (SHA-512). A
// digest takes the fastest of its own that the processor has.
enum class DigestPath { portable, shaInstructions, bmi2, avx2 };

// A digest of `kind` on the fastest of its own paths that the processor runs; with `pin` (for the
// tests of each path), on `pin` where it is one of its own and the processor runs it, and on
// portable code otherwise.
std::unique_ptr<StreamDigest> makeStreamDigest(DigestKind kind, std::optional<DigestPath> pin = std::nullopt);

// The digest of `bytes` as lower-case hexadecimal (`pin` as above).
std::string digestHex(DigestKind kind, std::string_view bytes, std::optional<DigestPath> pin = std::nullopt);

// Whether the processor (and, for AVX2, the system, which must save its registers) runs the path.
bool cpuHasDigestPath(DigestPath path);

}  // namespace tarvok
