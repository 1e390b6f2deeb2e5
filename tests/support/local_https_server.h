// Loopback HTTPS servers for tests against the system's HTTPS client: certificates made by openssl
// on the host (tests/app/update_server.sh), the test authority put into the prefix's trusted roots,
// and servers (tests/app/https_files.mjs) serving the files of one folder. Each served file holds the
// whole answer, head and body (serveFile writes one).
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_support.h"

namespace tarvok::test {

class LocalHttpsServers {
public:
    // Makes the certificates and trusts the authority; `problem()` says why when that failed.
    void start(const std::string& scratchName);
    // Serves www() with certificate "server" (the trusted authority's) or "stranger" (an
    // authority nobody trusts); the base address "https://127.0.0.1:PORT", empty on failure.
    std::string serve(const std::string& cert);
    // Stops the servers and takes the authority out of the trusted roots again.
    void stop();

    const std::string& www() const { return www_; }
    const std::string& problem() const { return problem_; }
    std::string file(const std::string& name) const;

private:
    std::unique_ptr<ScratchDir> dir_;
    std::string www_, problem_;
    std::vector<std::string> pids_;
    bool caAdded_ = false;
};

// A file of the servers: a 200 answer with `body`.
void serveFile(const std::string& path, std::string_view body);
// The same with a status line and head of the caller's (e.g. "HTTP/1.0 500 oops\r\n...").
void serveRaw(const std::string& path, std::string_view answer);

}  // namespace tarvok::test
