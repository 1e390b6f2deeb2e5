/*
 * Builds the replies of the plug-in routes. JSON is written straight into the response, while file
 * and content replies are first built in a separate WireResponse and then moved over by takeReply.
 * A file reply that fails therefore leaves the caller's response untouched, free for an error
 * reply.
 */
#include "pluginhost/pluginui_http.h"

#include <winsock2.h>
#include <windows.h>

#include "base/text.h"
#include "fs/entry.h"
#include "webshell/file_reply.h"

namespace tarvok {

void writeJSON(webshell::HttpResponse& res, int status, const nlohmann::json& value) {
    res.status = status;
    res.contentType = "application/json; charset=utf-8";
    // The "replace" handler puts U+FFFD in place of invalid UTF-8, where the default would throw;
    // -1 keeps the text on one line.
    res.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<PluginFileInfo> pluginFileInfo(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (path.empty() || !GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    PluginFileInfo info;
    info.dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The system gives the size in two 32-bit halves: high 1 and low 0 make 4294967296 bytes. A
    // folder counts as 0.
    info.size = info.dir ? 0 : (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const FILETIME& written = data.ftLastWriteTime;
    info.mtime = unixSecondsFromFileTime((uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime);
    return info;
}

namespace {

// The plug-in origin's rules: its answers are never streamed.
constexpr webshell::ReplyRules kPluginReplies{.sinceAsDate = true, .severalRanges = false};

// Headers are appended, so those already set on the response stay; the other fields are
// overwritten.
void takeReply(webshell::WireResponse& reply, webshell::HttpResponse& res) {
    res.status = reply.status;
    res.contentType = std::move(reply.contentType);
    res.body = std::move(reply.body);
    res.headLength = reply.headLength;
    for (auto& field : reply.headers) res.headers.push_back(std::move(field));
}

}  // namespace

FileReply serveFileReply(const webshell::HttpRequest& req, webshell::HttpResponse& res, const std::string& path,
                         const std::string& contentType) {
    auto file = webshell::openReplyFile(toWide(path), path);
    // Only the not-a-file tag maps to Unreadable; any other failure to open is CannotOpen.
    if (!file) return file.error().is(webshell::kNotAFileTag) ? FileReply::Unreadable : FileReply::CannotOpen;
    webshell::WireResponse reply;
    if (!webshell::replyWithFile(webshell::replyAskOf(req), reply, *file, contentType, kPluginReplies))
        return FileReply::Unreadable;
    takeReply(reply, res);
    return FileReply::Served;
}

void serveContentReply(const webshell::HttpRequest& req, webshell::HttpResponse& res, std::string content, int64_t mtime,
                       const std::string& contentType) {
    webshell::WireResponse reply;
    webshell::replyWithContent(webshell::replyAskOf(req), reply, std::move(content), mtime, contentType, kPluginReplies);
    takeReply(reply, res);
}

std::string percentEncoded(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are read as unsigned because c >> 4 of a negative char would index outside kHex. A
    // space (0x20) becomes "%20", and a two-byte character such as C3 A9 becomes "%C3%A9".
    for (unsigned char c : s) {
        const bool unreserved = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                                c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

}  // namespace tarvok
