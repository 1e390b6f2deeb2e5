// HTTPS requests of the updater through the system's HTTP client (WinHTTP). Only "https"
// addresses are accepted, certificates are checked by the system (no certificate error is ever
// ignored), and a redirect may never leave HTTPS.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvok::webshell {

// Receives the body piece by piece with the bytes so far and the announced length (0 when the
// server gives none); an error stops the transfer and becomes its result.
using BodySink = std::function<Status(std::string_view piece, uint64_t received, uint64_t announced)>;

// GETs `url` within `limit` (the whole transfer) and hands the body to `sink`. Fails on any
// answer but 200, on a certificate the system doesn't trust, and when the limit runs out.
Status httpsGet(const std::string& url, std::chrono::milliseconds limit, const BodySink& sink);

// The whole body as text, refused when it grows past `maxBytes`.
Result<std::string> httpsGetText(const std::string& url, std::chrono::milliseconds limit, size_t maxBytes);

// Whether `url` is an absolute "https://host..." address that the client can request.
bool isHttpsUrl(std::string_view url);

}  // namespace tarvok::webshell
