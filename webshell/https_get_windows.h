// Requests through the system's HTTP client (WinHTTP). Those of the updater and the plug-in index
// go over HTTPS only: certificates are checked by the system (no certificate error is ever
// ignored), and a redirect may never leave HTTPS. Plain HTTP is spoken to a server of this
// machine ("http://127.0.0.1:PORT"), never through a proxy and without following redirects, and
// to any host for content whose integrity the caller checks itself (httpOrHttpsSend).
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarvok::webshell {

// Receives the body piece by piece with the bytes so far and the announced length (0 when the
// server gives none); an error stops the transfer and becomes its result.
using BodySink = std::function<Status(std::string_view piece, uint64_t received, uint64_t announced)>;

// Carried by errors of the transport (connection, send, receive, read, time-out) and by a body
// that ended before its announced length: the failures that a second attempt may get past.
extern const ErrorTag errHttpsTransportTag;

// One request: the method, extra header lines ("Name: value", each), the body of a POST and the
// agent text the request names itself with.
struct HttpsRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers;
    std::string body;
    std::string userAgent = "Tarvok-Updater/1";
    // Told the status once the answer's head has come, before its body is read: a failure after
    // it is one of reading the body.
    std::function<void(int status)> headCame;
};

// Sends `request` within `limit` and answers the status code. The body goes to `sink` only when
// the status is 200; any other status is answered without reading the body. Errors: an address
// that is not https, the transport's (tagged errHttpsTransportTag), a certificate the system
// doesn't trust, and the sink's own.
Result<int> httpsSend(const HttpsRequest& request, std::chrono::milliseconds limit, const BodySink& sink);

// As httpsSend for an "https://" address; an "http://" one is requested in the clear (through the
// system's proxy settings, redirects followed, never from https to http). Only for content the
// caller verifies itself, such as a plug-in package checked against its index's SHA-256.
Result<int> httpOrHttpsSend(const HttpsRequest& request, std::chrono::milliseconds limit, const BodySink& sink);

// GETs `url` within `limit` (the whole transfer) and hands the body to `sink`. Fails on any
// answer but 200, on a certificate the system doesn't trust, and when the limit runs out.
Status httpsGet(const std::string& url, std::chrono::milliseconds limit, const BodySink& sink);

// The whole body as text, refused when it grows past `maxBytes`.
Result<std::string> httpsGetText(const std::string& url, std::chrono::milliseconds limit, size_t maxBytes);

// What a server of this machine answered: the status, its reason text and the whole body.
struct LoopbackReply {
    int status = 0;
    std::string statusText;
    std::string body;
};

// Sends `request` (its url "http://127.0.0.1:PORT/...") within `limit` and answers the status
// and the body whatever the status, refused when the body grows past `maxBytes`. Errors: any
// other address, and the transport's (tagged errHttpsTransportTag).
Result<LoopbackReply> loopbackHttpSend(const HttpsRequest& request, std::chrono::milliseconds limit, size_t maxBytes);

// Whether `url` is an absolute "https://host..." (or "http://host...") address that the client can request.
bool isHttpsUrl(std::string_view url);
bool isHttpUrl(std::string_view url);

}  // namespace tarvok::webshell
