#include "base/digest_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>

namespace tarvok {

namespace {

Error bcryptError(const char* what, NTSTATUS st) {
    char buf[64];
    snprintf(buf, sizeof buf, "%s 失败 (0x%08lX)", what, static_cast<unsigned long>(st));
    return Error(buf);
}

}  // namespace

Result<std::string> sha256Hex(std::string_view bytes) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    NTSTATUS st = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(st)) return fail(bcryptError("BCryptOpenAlgorithmProvider", st));
    BCRYPT_HASH_HANDLE hash = nullptr;
    unsigned char digest[32];
    st = BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0);
    if (BCRYPT_SUCCESS(st)) {
        size_t done = 0;
        while (BCRYPT_SUCCESS(st) && done < bytes.size()) {
            const ULONG piece = static_cast<ULONG>(std::min<size_t>(bytes.size() - done, 1u << 30));
            st = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data() + done)), piece, 0);
            done += piece;
        }
        if (BCRYPT_SUCCESS(st)) st = BCryptFinishHash(hash, digest, sizeof digest, 0);
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(alg, 0);
    if (!BCRYPT_SUCCESS(st)) return fail(bcryptError("SHA-256", st));
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

}  // namespace tarvok
