// A small raw Winsock HTTP/1.1 client for the loopback servers of the tests: every header, the
// Host header included, is exactly what the test says.
#pragma once
#include <winsock2.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvok::test {

struct RawReply {
    int status = 0;
    std::multimap<std::string, std::string> headers;  // lower-case names
    std::string body;
    std::string header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

using RawHeaders = std::vector<std::pair<std::string, std::string>>;

// One request on a connection of its own to 127.0.0.1:port (Host "127.0.0.1:port" unless given).
RawReply rawHttp(int port, const std::string& method, const std::string& target, const RawHeaders& headers = {},
                 const std::string& body = {});

// A connection to 127.0.0.1:port with the socket's default options; INVALID_SOCKET when refused.
SOCKET connectLoopback(int port);

// The port of an origin "http://127.0.0.1:PORT".
int originPort(const std::string& origin);

}  // namespace tarvok::test
