// A loopback HTTP server of the tests' own that answers from a script: every request is recorded
// (method, target, headers, body) and answered with the raw response the script gives for it.
// It speaks just enough HTTP/1.1 for the client: keep-alive, Content-Length and chunked bodies.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/remote/loopback_listener.h"

namespace tarvok::test {

struct SeenRequest {
    std::string method, target, body;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

class ScriptServer {
public:
    // `answer` gets the request and its index (from 0) and returns the whole response.
    using Answer = std::function<std::string(const SeenRequest&, int index)>;
    explicit ScriptServer(Answer answer);
    ~ScriptServer();
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    int port() const { return listener_.port(); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port()); }
    std::vector<SeenRequest> requests() const;

    // A response with a status line, headers and a body (Content-Length added).
    static std::string reply(int status, const std::string& reason, const std::string& body = {},
                             const std::vector<std::string>& headers = {});

private:
    void serve(uintptr_t sock);
    Answer answer_;
    mutable std::mutex mu_;
    std::vector<SeenRequest> seen_;
    LoopbackListener listener_;  // last: it stops (and joins its workers) before the rest goes
};

// A multistatus answer around `responses`, and one response element of it.
std::string davMultistatus(const std::string& responses);
std::string davResponse(const std::string& href, bool dir, const std::string& size = "",
                        const std::string& mtime = "Wed, 16 Dec 2026 17:55:28 GMT");

}  // namespace tarvok::test
