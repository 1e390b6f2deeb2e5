// Digests of large inputs computed in this process: MD5, SHA-1, SHA-256, SHA-512 and CRC-32,
// fed piece by piece. The system's provider (base/digest_windows) costs a call per piece and,
// under Wine, runs several times slower than these; file hashing the user waits for uses these.
//
// SHA-1 and SHA-256 use the processor's SHA instructions where it has them (checked once with
// CPUID) and portable code elsewhere; MD5 and SHA-512 are portable code; CRC-32 (the IEEE
// polynomial, as ZIP uses it) is zlib's.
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

std::unique_ptr<StreamDigest> makeStreamDigest(DigestKind kind);

// The digest of `bytes` as lower-case hexadecimal.
std::string digestHex(DigestKind kind, std::string_view bytes);

// Whether the processor has the SHA instructions (with SSE4.1), and whether digests made from now
// on use them. Turning them off (or on again, where the processor has them) lets the tests check
// both code paths against the same vectors.
bool cpuHasShaInstructions();
void useShaInstructions(bool on);

}  // namespace tarvok
