/*
 * Encrypts a secret with DPAPI for the current Windows user and carries it as Base64 text; the way
 * back gives nothing when decoding or decryption fails. Both directions receive the system's
 * buffer in a LocalBlob, which frees it on every return.
 */
#include "base/protect_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <dpapi.h>

#include "base/base64.h"

namespace tarvok {

namespace {
struct LocalBlob {
    DATA_BLOB blob{};
    ~LocalBlob() {
        if (blob.pbData) {
            // Wiped before it is freed, since after decryption it holds the secret in the clear.
            SecureZeroMemory(blob.pbData, blob.cbData);
            LocalFree(blob.pbData);
        }
    }
};
}  // namespace

Result<std::string> protectForUser(std::string_view secret) {
    DATA_BLOB in{DWORD(secret.size()), reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
    LocalBlob out;
    // The flag makes the call fail where it would otherwise show a prompt.
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
        return fail(lastError("CryptProtectData"));
    return encodeBase64(std::string_view(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData));
}

std::optional<std::string> unprotectForUser(std::string_view base64) {
    auto bytes = decodeBase64(base64);
    if (!bytes || bytes->empty()) return std::nullopt;
    DATA_BLOB in{DWORD(bytes->size()), reinterpret_cast<BYTE*>(bytes->data())};
    LocalBlob out;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob))
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

}  // namespace tarvok
