// The reply forms of the plug-in routes: JSON replies (`writeJSON`), and the file reply of static
// files and raw bound files (the window shell's conditional, ranged reply, with the plug-in
// origin's rules); with the small file helpers both use.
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

// The conditional, ranged reply of a file with `contentType` (an empty type is the one its first
// bytes show), as the plug-in origin answers: If-Modified-Since read as a date, one byte range at a
// time (a Range field naming several gets the whole file), the body read whole. Nothing is written
// when the file can't be opened, or is a folder or can't be read.
enum class FileReply { Served, CannotOpen, Unreadable };
FileReply serveFileReply(const webshell::HttpRequest& req, webshell::HttpResponse& res, const std::string& path,
                         const std::string& contentType);
// The same reply of `content` made from a file last modified at `mtime` (Unix seconds).
void serveContentReply(const webshell::HttpRequest& req, webshell::HttpResponse& res, std::string content, int64_t mtime,
                       const std::string& contentType);

// One query value or path segment, percent-encoded (everything but unreserved characters).
std::string percentEncoded(std::string_view s);

}  // namespace tarvok
