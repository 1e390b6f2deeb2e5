/*
 * Computes SHA-256 and MD5 digests and random bytes through Windows CNG, turning a failed NTSTATUS
 * into an Error. A Sha256 object keeps its latest status in status_: once a call fails, later add
 * and finishHex calls skip the provider and report that same failure. sha256Hex and sha256FileHex
 * both run on this object, the first with a single add, the second with one add per chunk read.
 */
#include "base/digest_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>

#include "base/handles.h"
#include "base/text.h"

namespace tarvok {

namespace {

Error bcryptError(const char* what, NTSTATUS st) {
    char buf[64];
    snprintf(buf, sizeof buf, "%s 失败 (0x%08lX)", what, static_cast<unsigned long>(st));
    return Error(buf);
}

}  // namespace

// A constructor can't return a Status, so a failure stays in status_ with hash_ still null, and
// the next add or finishHex reports it.
Sha256::Sha256() {
    BCRYPT_ALG_HANDLE alg = nullptr;
    status_ = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status_)) return;
    // Stored before the hash is created, so the destructor closes the provider even when
    // BCryptCreateHash fails.
    alg_ = alg;
    BCRYPT_HASH_HANDLE hash = nullptr;
    status_ = BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0);
    if (BCRYPT_SUCCESS(status_)) hash_ = hash;
}

Sha256::~Sha256() {
    // The hash goes first because it was created from the provider closed below.
    if (hash_) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash_));
    if (alg_) BCryptCloseAlgorithmProvider(static_cast<BCRYPT_ALG_HANDLE>(alg_), 0);
}

Status Sha256::add(std::string_view bytes) {
    size_t done = 0;
    while (BCRYPT_SUCCESS(status_) && hash_ && done < bytes.size()) {
        // BCryptHashData takes a 32-bit length, so 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB.
        const ULONG piece = static_cast<ULONG>(std::min<size_t>(bytes.size() - done, 1u << 30));
        status_ = BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(hash_),
                                 reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + done)), piece, 0);
        done += piece;
    }
    if (!BCRYPT_SUCCESS(status_) || !hash_) return fail(bcryptError("SHA-256", status_));
    return {};
}

Result<std::string> Sha256::finishHex() {
    unsigned char digest[32];
    if (BCRYPT_SUCCESS(status_) && hash_)
        status_ = BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(hash_), digest, sizeof digest, 0);
    if (!BCRYPT_SUCCESS(status_) || !hash_) return fail(bcryptError("SHA-256", status_));
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        // High four bits first: 0xAF gives "af".
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

Result<std::string> sha256Hex(std::string_view bytes) {
    Sha256 h;
    if (auto s = h.add(bytes); !s) return fail(s.error());
    return h.finishHex();
}

Result<std::string> md5Hex(std::string_view bytes) {
    unsigned char digest[16];
    BCRYPT_ALG_HANDLE alg = nullptr;
    NTSTATUS st = BCryptOpenAlgorithmProvider(&alg, BCRYPT_MD5_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(st)) return fail(bcryptError("MD5", st));
    st = BCryptHash(alg, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), ULONG(bytes.size()),
                    digest, sizeof digest);
    // Closed before st is checked, so success and failure both release the provider.
    BCryptCloseAlgorithmProvider(alg, 0);
    if (!BCRYPT_SUCCESS(st)) return fail(bcryptError("MD5", st));
    return toHex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Result<std::string> randomBytes(size_t n) {
    std::string out(n, '\0');
    if (n == 0) return out;
    // With this flag the algorithm handle must be null.
    NTSTATUS st = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), ULONG(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(st)) return fail(bcryptError("BCryptGenRandom", st));
    return out;
}

Result<std::string> sha256FileHex(const std::string& path) {
    UniqueFile f(CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!f) return fail(lastError("打开文件失败 " + path));
    Sha256 h;
    std::string buf(1 << 20, '\0');
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(f.get(), buf.data(), DWORD(buf.size()), &got, nullptr)) return fail(lastError("读取文件失败 " + path));
        // A successful read of zero bytes marks the end of the file.
        if (got == 0) break;
        // Hashes only the first got bytes, since a read may fill less than the buffer.
        if (auto s = h.add(std::string_view(buf.data(), got)); !s) return fail(s.error());
    }
    return h.finishHex();
}

}  // namespace tarvok
