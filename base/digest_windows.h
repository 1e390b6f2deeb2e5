// Digests (SHA-256, MD5) and random bytes through the system's cryptography provider (BCrypt).
#pragma once
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvok {

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits.
Result<std::string> sha256Hex(std::string_view bytes);

// The SHA-256 digest of a file's contents, read in pieces (the file may be large).
Result<std::string> sha256FileHex(const std::string& path);

// The MD5 digest of `bytes` as 32 lower-case hexadecimal digits (for protocols that still name
// MD5, such as HTTP Digest authentication; never for integrity).
Result<std::string> md5Hex(std::string_view bytes);

// `n` bytes from the system's cryptographic random source.
Result<std::string> randomBytes(size_t n);

// A digest fed piece by piece (a download hashed while it is written).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    Status add(std::string_view bytes);
    // The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
    Result<std::string> finishHex();

private:
    void* alg_ = nullptr;
    void* hash_ = nullptr;
    long status_ = 0;
};

}  // namespace tarvok
