// Plain request and response records of the page server, so that handlers
// (the page files, the plug-in routes) never see the wire records of the server itself.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvok::webshell {

struct HttpRequest {
    std::string method;                         // "GET", "POST", ...
    std::string path;                           // decoded path, beginning "/"
    std::multimap<std::string, std::string> params;  // decoded query parameters
    std::multimap<std::string, std::string> headers; // header names in lower case
    std::string body;

    std::string param(const std::string& key) const {
        auto it = params.find(key);
        return it == params.end() ? std::string() : it->second;
    }
    std::string header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct HttpResponse {
    int status = 200;
    std::string contentType;
    std::string body;
    std::optional<uint64_t> headLength;  // an answer to HEAD without its body: the GET's body length
    std::vector<std::pair<std::string, std::string>> headers;
};

// Answers true when it served the request (the response is then sent as it is).
using HttpHandler = std::function<bool(const HttpRequest&, HttpResponse&)>;

}  // namespace tarvok::webshell
