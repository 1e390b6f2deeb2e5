/*
 * Adds a certificate to, or removes it from, the Root stores of the machine and the user, in a
 * second copy of the running program. changeTrustedRoots starts that copy with the request in its
 * environment; there the initialiser of trustChangeOnly finds it, runs changeTrustHere and exits
 * before main is reached. The exit code carries the outcome back.
 */
#include "tests/support/trusted_roots.h"

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>

#include "base/files.h"
#include "base/paths.h"

namespace tarvok::test {

namespace {

int changeTrustHere(const std::string& request) {
    const bool add = request.starts_with("add:");
    // Splits at the first colon alone, so "add:C:\ca.der" keeps its drive letter and gives
    // C:\ca.der.
    auto der = readFile(request.substr(request.find(':') + 1));
    // 3 means the certificate file couldn't be read; 4, below, that at least one store failed.
    if (!der) return 3;
    int failures = 0;
    for (DWORD location : {CERT_SYSTEM_STORE_LOCAL_MACHINE, CERT_SYSTEM_STORE_CURRENT_USER}) {
        HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, L"Root");
        if (!root) {
            ++failures;
            continue;
        }
        PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der->data()),
                                                           DWORD(der->size()));
        if (add) {
            if (!cert || !CertAddCertificateContextToStore(root, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) ++failures;
        } else if (cert) {
            // A certificate that isn't in the store is no failure. The delete call also frees
            // found, so it must not be freed again.
            if (PCCERT_CONTEXT found = CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr))
                CertDeleteCertificateFromStore(found);
        }
        if (cert) CertFreeCertificateContext(cert);
        CertCloseStore(root, 0);
    }
    return failures ? 4 : 0;
}

[[maybe_unused]] const int trustChangeOnly = [] {
    if (auto request = envVar("TARVOK_TEST_TRUST_CA")) ExitProcess(UINT(changeTrustHere(*request)));
    return 0;
}();

}  // namespace

ProcessResult changeTrustedRoots(const std::string& action, const std::string& derFile) {
    return runProcess(exePath(), {}, 60000, {"TARVOK_TEST_TRUST_CA=" + action + ":" + derFile});
}

}  // namespace tarvok::test
