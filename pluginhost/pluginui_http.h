// The reply forms of the plug-in routes: JSON replies (`writeJSON`), and the conditional, ranged
// file reply (Last-Modified, If-Modified-Since, one byte range, HEAD) of static files and raw
// bound files; with the small file helpers both use.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "webshell/http_types.h"

namespace tarvok {

// "Content-Type: application/json; charset=utf-8", the status, the value (object keys sorted)
// and one line feed.
void writeJSON(webshell::HttpResponse& res, int status, const nlohmann::json& value);
inline void writeError(webshell::HttpResponse& res, int status, const std::string& message) {
    writeJSON(res, status, nlohmann::json{{"error", message}});
}

struct PluginFileInfo {
    bool dir = false;
    uint64_t size = 0;
    int64_t mtime = 0;  // Unix seconds
};
// What the system says of a path; none when it can't be examined.
std::optional<PluginFileInfo> pluginFileInfo(const std::string& path);

// The conditional, ranged reply of a file (Last-Modified from its modification time, 304 for an
// If-Modified-Since that it is not newer than, one byte range with 206 or 416, HEAD without a
// body) with `contentType`; an empty type is the one its first bytes show. Nothing is written
// when the file can't be opened or is a folder.
enum class FileReply { Served, CannotOpen, NotAFile };
FileReply serveFileReply(const webshell::HttpRequest& req, webshell::HttpResponse& res, const std::string& path,
                         const std::string& contentType);
// The same reply of `content` made from a file last modified at `mtime` (Unix seconds).
void serveContentReply(const webshell::HttpRequest& req, webshell::HttpResponse& res, std::string content, int64_t mtime,
                       const std::string& contentType);

// One query value or path segment, percent-encoded (everything but unreserved characters).
std::string percentEncoded(std::string_view s);

// RFC 7231 dates of Last-Modified and If-Modified-Since.
std::string httpDate(int64_t unixSeconds);
std::optional<int64_t> parseHttpDate(const std::string& text);

}  // namespace tarvok
