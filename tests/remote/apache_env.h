// The WebDAV tests' apache2 (tests/remote/webdav_server.sh) as a GoogleTest environment: started
// once per test program on free loopback ports, as "nobody", and stopped at the program's end.
// With TLS, a test authority made by openssl signs the server's certificate and is put into the
// prefix's trusted roots for the program's run; a second certificate comes from an authority
// nobody trusts.
#pragma once
#include <memory>
#include <string>

#include "tests/support/test_support.h"

namespace tarvok::test {

class ApacheEnv {
public:
    static inline const std::string kPassword = "s3cret pässwort";  // of the user "alice"

    // Registers the environment of this program; call once from a namespace-scope initialiser.
    static ApacheEnv* install(bool tls);
    static ApacheEnv& get();

    std::string problem;  // why the server is not there; empty when it is
    std::string base;     // "http://127.0.0.1:PORT"
    std::string tlsBase;  // "https://127.0.0.1:PORT" (with TLS)
    std::string strangerCert, strangerKey;  // a certificate of an untrusted authority (with TLS)
    int port = 0;

    // The served file as this process sees it: "open/a.txt" under the server's "dav" folder.
    std::string diskPath(const std::string& rel) const;

    void start(bool tls);
    void stop();

private:
    std::unique_ptr<ScratchDir> work_;
    std::string pid_, hostRoot_;
    bool caAdded_ = false;
};

}  // namespace tarvok::test
