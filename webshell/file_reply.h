// The loopback servers' reply of a file, or of content made from one: conditional and ranged.
// Last-Modified comes from the file's modification time, an If-Modified-Since that the file is not
// newer than is answered 304, byte ranges 206 (with Content-Range, or a multipart/byteranges body
// for several) or 416, and HEAD gets the fields, the length of the GET's body among them, without
// a body. The rules say where the servers' replies differ.
#pragma once
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/handles.h"
#include "webshell/http_types.h"
#include "webshell/page_http.h"

namespace tarvok::webshell {

// What a request asks of a reply.
struct ReplyAsk {
    std::string method;           // "HEAD": no body
    std::string range;            // its "Range" field
    std::string ifModifiedSince;  // its "If-Modified-Since" field
};
ReplyAsk replyAskOf(const HttpRequest& req);
ReplyAsk replyAskOf(const WireRequest& req);

// What differs from server to server.
struct ReplyRules {
    // If-Modified-Since read as a date, which the file must not be newer than; false: it must be
    // the reply's own Last-Modified text.
    bool sinceAsDate = true;
    // Several ranges answered in one multipart/byteranges body; false: a Range field that names
    // several (a comma) or writes its unit otherwise than "bytes=" gets the whole file.
    bool severalRanges = false;
    // Bodies up to this size are read whole; a larger one streams from the file piece by piece.
    uint64_t inlineBytes = std::numeric_limits<uint64_t>::max();
};

// What a "Range" field asks of `size` bytes. A field in another unit, or one that does not parse,
// is ignored (the whole file). Ranges that begin past the end are dropped; when none is left the
// request is unsatisfiable. A hostile field cannot make one request cost more than sending the
// file once: more than kMaxByteRanges ranges, or ranges that add up to more than the file
// (overlaps), get the whole file instead.
struct ByteRange {
    uint64_t first = 0, last = 0;
};
struct RangeRequest {
    enum class Kind { Whole, Partial, Unsatisfiable } kind = Kind::Whole;
    std::vector<ByteRange> ranges;  // Partial: the satisfiable ranges, in the order asked
};
inline constexpr size_t kMaxByteRanges = 16;
RangeRequest parseByteRanges(const std::string& field, uint64_t size);

// A file open for a reply, with the facts the reply needs.
struct ReplyFile {
    std::shared_ptr<UniqueFile> handle;  // shared with a streamed body, which outlives the handler
    uint64_t size = 0;
    int64_t mtime = 0;  // Unix seconds
};
// Carried by the error of a folder, or of a file whose facts can't be read.
extern const ErrorTag kNotAFileTag;
// Opens `systemPath` (the form the file API is given) to be read beside any other use. When it
// can't be opened the error is lastError(`shown`); a folder, or a file whose facts can't be read,
// gives the system's message with kNotAFileTag.
Result<ReplyFile> openReplyFile(const std::wstring& systemPath, std::string_view shown);

// Answers `ask` with the file: status, Last-Modified, Accept-Ranges and Content-Range, the type
// (`contentType`; the file's first bytes tell it when that is empty) and the body or its stream.
// False when the file could not be read: the body is empty then and the caller answers instead.
bool replyWithFile(const ReplyAsk& ask, WireResponse& res, const ReplyFile& file, std::string contentType,
                   const ReplyRules& rules);
// The same reply of `content`, made from a file last modified at `mtime` (Unix seconds).
void replyWithContent(const ReplyAsk& ask, WireResponse& res, std::string content, int64_t mtime,
                      std::string contentType, const ReplyRules& rules);

}  // namespace tarvok::webshell
