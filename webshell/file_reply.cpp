/*
 * Answers GET and HEAD requests for a file or for content in memory, including conditional and
 * byte-range requests. planReply sets the status and headers and lists the body as pieces;
 * replyWithFile and replyWithContent then fill those pieces in. A file body above the inline limit
 * is not read at once but sent through a PieceCursor, which keeps its place between calls. The
 * content type has to be set before planning, since a multipart answer copies it into its parts.
 */
#include "webshell/file_reply.h"

#include <winsock2.h>
#include <windows.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/digest_windows.h"
#include "base/text.h"
#include "webshell/content_types.h"
#include "webshell/page_server_support.h"

namespace tarvok::webshell {

const ErrorTag kNotAFileTag{"not a file"};

namespace {

// ReadFile takes a 32-bit count, so a longer read has to be split.
constexpr uint64_t kReadPiece = 16u << 20;   // the most one read of a body asks for
constexpr size_t kStreamPiece = 1u << 20;    // what a streamed body sends at a time

// Fixed English names, since HTTP dates must not follow the locale. They are indexed by tm_wday
// (Sunday is 0) and tm_mon (January is 0).
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// RFC 7231 dates of Last-Modified and If-Modified-Since.
std::string httpDate(int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    gmtime_s(&tm, &t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Takes only the form httpDate writes; other forms give no value. The field widths of 3 leave room
// for the ending zero in the 4-byte buffers. The weekday must be present but isn't compared with
// the date.
std::optional<int64_t> parseHttpDate(const std::string& text) {
    char day[4] = {}, mon[4] = {}, zone[4] = {};
    int d = 0, y = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(text.c_str(), "%3[A-Za-z], %d %3s %d %d:%d:%d %3s", day, &d, mon, &y, &h, &mi, &s, zone) != 8) return std::nullopt;
    int m = -1;
    for (int i = 0; i < 12; ++i)
        if (std::strcmp(mon, kMonths[i]) == 0) m = i;
    if (m < 0 || std::strcmp(zone, "GMT") != 0) return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900, tm.tm_mon = m, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
    // _mkgmtime reads the fields as UTC, where mktime would shift them by the local time zone.
    const auto t = _mkgmtime(&tm);
    if (t == -1) return std::nullopt;
    return int64_t(t);
}

// A file time (100-nanosecond ticks since 1601) as Unix seconds; 0 (no time) stays 0.
int64_t unixSecondsOf(int64_t ticks) { return ticks == 0 ? 0 : ticks / 10000000 - 11644473600LL; }

// A stretch of a reply's body: `text` (a multipart part's head; may be empty), then `count` bytes
// of the content from `first`.
struct Piece {
    std::string text;
    uint64_t first = 0, count = 0;
};

// Counts part heads and the closing boundary as well as content, because the result serves as the
// length of a HEAD answer.
uint64_t bodySize(const std::vector<Piece>& pieces) {
    uint64_t total = 0;
    for (const Piece& p : pieces) total += p.text.size() + p.count;
    return total;
}

// Sets the status and the fields of the reply of `size` bytes last modified at `mtime`, whose type
// is res.contentType; the pieces of its body, none when it has no body (a HEAD answer has its
// length in res.headLength instead).
std::optional<std::vector<Piece>> planReply(const ReplyAsk& ask, WireResponse& res, uint64_t size, int64_t mtime,
                                            const ReplyRules& rules) {
    const std::string modified = httpDate(mtime);
    res.setHeader("Last-Modified", modified);
    res.setHeader("Accept-Ranges", "bytes");
    res.body.clear();
    const std::optional<int64_t> since = rules.sinceAsDate ? parseHttpDate(ask.ifModifiedSince) : std::nullopt;
    // With sinceAsDate, a copy dated at or after mtime is current, and an unreadable date means a
    // normal reply. Without it, only the exact text sent as Last-Modified matches. This comes
    // before the ranges, so a current copy gets 304 even if a range was asked for.
    if (rules.sinceAsDate ? since && mtime <= *since : ask.ifModifiedSince == modified) {
        res.status = 304;
        return std::nullopt;
    }
    // Unless several ranges are allowed, only a lower-case "bytes=" field without a comma reaches
    // the parser. Other fields get the default RangeRequest, the same value the parser returns for
    // a field it ignores.
    const bool oneRangeField = ask.range.starts_with("bytes=") && ask.range.find(',') == std::string::npos;
    const RangeRequest asked = rules.severalRanges || oneRangeField ? parseByteRanges(ask.range, size) : RangeRequest{};
    if (asked.kind == RangeRequest::Kind::Unsatisfiable) {
        res.status = 416;
        res.setHeader("Content-Range", fmt::format("bytes */{}", size));
        return std::nullopt;
    }
    // A part head (several ranges only) and then a stretch of the content, for each range.
    std::vector<Piece> pieces;
    res.status = 200;
    if (asked.kind == RangeRequest::Kind::Whole) {
        pieces.push_back({{}, 0, size});
    } else if (asked.ranges.size() == 1) {
        const ByteRange& r = asked.ranges.front();
        res.status = 206;
        res.setHeader("Content-Range", fmt::format("bytes {}-{}/{}", r.first, r.last, size));
        // Both ends are inclusive: 0-99 is 100 bytes.
        pieces.push_back({{}, r.first, r.last - r.first + 1});
    } else if (auto random = randomBytes(12); !random) {
        // With no random bytes there is no boundary to separate parts, so the whole content goes
        // out with status 200, which a server may always answer to a range request.
        pieces.push_back({{}, 0, size});
    } else {
        // The boundary must not occur in the content; random bytes make that practically certain
        // without searching it.
        const std::string boundary = toHex(*random);
        // Copied before contentType becomes the multipart type, because the part heads need the
        // content's own type.
        const std::string partType = res.contentType;
        res.status = 206;
        res.contentType = "multipart/byteranges; boundary=" + boundary;
        for (const ByteRange& r : asked.ranges)
            pieces.push_back({fmt::format("\r\n--{}\r\nContent-Type: {}\r\nContent-Range: bytes {}-{}/{}\r\n\r\n", boundary,
                                          partType, r.first, r.last, size),
                              r.first, r.last - r.first + 1});
        // The closing boundary is a piece of text alone, with no content bytes.
        pieces.push_back({fmt::format("\r\n--{}--\r\n", boundary), 0, 0});
    }
    // Handled last, so HEAD gets the same status and headers as GET would.
    if (ask.method == "HEAD") {
        res.headLength = bodySize(pieces);
        return std::nullopt;
    }
    return pieces;
}

// Appends `count` bytes of the file from `first` to `out`; false when a read fails or the file
// ends first.
bool readAt(HANDLE file, uint64_t first, uint64_t count, std::string& out) {
    if (count == 0) return true;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(first);
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return false;
    const size_t old = out.size();
    // Grown once up front and filled in place. On failure it is cut back to its old size, so what
    // the caller had before stays intact.
    out.resize(old + size_t(count));
    for (uint64_t got = 0; got < count;) {
        DWORD n = 0;
        const DWORD want = DWORD(std::min(count - got, kReadPiece));
        // Zero bytes read means the file ended early, for instance because it was shortened after
        // its size was taken.
        if (!ReadFile(file, out.data() + old + got, want, &n, nullptr) || n == 0) {
            out.resize(old);
            return false;
        }
        got += n;
    }
    return true;
}

// Streams the pieces of a large body, one piece of the file (at most kStreamPiece) per call.
struct PieceCursor {
    std::vector<Piece> pieces;
    size_t at = 0;
    uint64_t done = 0;  // of the current piece's file bytes
    bool headSent = false;
    std::string buf = std::string(kStreamPiece, '\0');

    bool next(HANDLE file, StreamSink& sink) {
        if (at == pieces.size()) {
            sink.done();
            return true;
        }
        Piece& p = pieces[at];
        if (!headSent) {
            // The text and the seek happen once per piece. Later reads continue from the handle's
            // own position, so nothing else may move that position while the body is streaming.
            headSent = true;
            if (!p.text.empty() && !sink.write(p.text.data(), p.text.size())) return false;
            if (p.count) {
                LARGE_INTEGER pos;
                pos.QuadPart = static_cast<LONGLONG>(p.first);
                if (!SetFilePointerEx(file, pos, nullptr, FILE_BEGIN)) return false;
            }
        }
        if (done < p.count) {
            DWORD want = static_cast<DWORD>(std::min<uint64_t>(p.count - done, buf.size())), got = 0;
            if (!ReadFile(file, buf.data(), want, &got, nullptr) || got == 0) return false;
            done += got;
            if (!sink.write(buf.data(), got)) return false;
        }
        // A piece without content bytes gets here in the same call that wrote its text, so the
        // closing boundary needs no read.
        if (done == p.count) {
            ++at;
            done = 0;
            headSent = false;
        }
        return true;
    }
};

}  // namespace

ReplyAsk replyAskOf(const HttpRequest& req) {
    return {req.method, req.header("range"), req.header("if-modified-since")};
}
ReplyAsk replyAskOf(const WireRequest& req) {
    return {req.method, req.header("Range"), req.header("If-Modified-Since")};
}

// A malformed field yields a whole reply, not an error. With size 1000, "bytes=0-99,-200" becomes
// 0-99 and 800-999, 300 bytes in total, while "bytes=1000-" alone is well formed but
// unsatisfiable.
RangeRequest parseByteRanges(const std::string& field, uint64_t size) {
    RangeRequest whole;
    std::string_view h = trimView(field);
    if (h.size() < 6 || !iequalsAscii(h.substr(0, 6), "bytes=")) return whole;
    h.remove_prefix(6);
    RangeRequest out;
    size_t asked = 0;
    uint64_t total = 0;
    while (true) {
        const size_t comma = h.find(',');
        const std::string_view spec = trimView(h.substr(0, comma));
        if (!spec.empty()) {  // empty list elements are allowed and mean nothing
            // Ranges that lie outside the content count towards the limit too.
            if (++asked > kMaxByteRanges) return whole;
            const size_t dash = spec.find('-');
            if (dash == std::string_view::npos) return whole;
            const std::string_view from = trimView(spec.substr(0, dash)), to = trimView(spec.substr(dash + 1));
            auto a = parseU64(from);
            auto b = parseU64(to);
            // An empty side is legal, as in "500-" or "-500"; a side with text that isn't a number
            // discards the whole field.
            if ((!a && !from.empty()) || (!b && !to.empty())) return whole;
            std::optional<ByteRange> r;
            if (!a) {  // the last b bytes
                if (!b) return whole;
                // Asking for more than there is gives everything: "-500" of 200 bytes is 0-199.
                // "-0" or an empty file adds no range.
                if (*b > 0 && size > 0) r = ByteRange{size - std::min(*b, size), size - 1};
            } else {
                if (b && *b < *a) return whole;
                // The end is clamped: "900-2000" of 1000 bytes becomes 900-999. A start at or past
                // the end adds nothing, and that test also keeps size - 1 from wrapping when size
                // is 0.
                if (*a < size) r = ByteRange{*a, b ? std::min(*b, size - 1) : size - 1};
            }
            if (r) {
                total += r->last - r->first + 1;
                out.ranges.push_back(*r);
            }
        }
        if (comma == std::string_view::npos) break;
        h.remove_prefix(comma + 1);
    }
    if (asked == 0) return whole;
    if (out.ranges.empty()) {
        out.kind = RangeRequest::Kind::Unsatisfiable;
        return out;
    }
    // Overlapping ranges can add up to more than the content: 0-799 and 200-999 of 1000 bytes make
    // 1600. Sending the whole is then shorter.
    if (total > size) return whole;
    out.kind = RangeRequest::Kind::Partial;
    return out;
}

// The sharing flags let other programs write, rename or delete the file while it is being served.
// FILE_FLAG_BACKUP_SEMANTICS lets a directory open as well, so it is recognized by its attributes
// and reported with kNotAFileTag. Size and time come from the open handle, so they belong to the
// file that will be read, even if the path is replaced meanwhile.
Result<ReplyFile> openReplyFile(const std::wstring& systemPath, std::string_view shown) {
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    auto handle = std::make_shared<UniqueFile>(CreateFileW(systemPath.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!*handle) return fail(lastError(shown));
    // The open file's attributes, time and size, without the volume query that
    // GetFileInformationByHandle makes for its serial number.
    FILE_BASIC_INFO info{};
    LARGE_INTEGER length{};
    if (!GetFileInformationByHandleEx(handle->get(), FileBasicInfo, &info, sizeof info) ||
        (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !GetFileSizeEx(handle->get(), &length))
        return fail(Error(win32Message(GetLastError()), &kNotAFileTag));
    return ReplyFile{std::move(handle), uint64_t(length.QuadPart), unixSecondsOf(info.LastWriteTime.QuadPart)};
}

// False means an inline read failed. The body is empty then, but the status and headers are
// already set, so the caller has to replace them. A failure while streaming shows up later,
// through the callback.
bool replyWithFile(const ReplyAsk& ask, WireResponse& res, const ReplyFile& file, std::string contentType,
                   const ReplyRules& rules) {
    HANDLE h = file.handle->get();
    if (contentType.empty()) {
        std::string head;
        // If the read fails, an empty head is sniffed, which gives plain text.
        contentType = sniffContentType(readAt(h, 0, std::min<uint64_t>(file.size, 512), head) ? head : std::string());
    }
    res.contentType = std::move(contentType);
    auto pieces = planReply(ask, res, file.size, file.mtime, rules);
    if (!pieces) return true;
    if (bodySize(*pieces) > rules.inlineBytes) {
        // The callback holds its own reference to the handle, so the file stays open after this
        // function returns. The cursor is shared, so copies of the callback advance the same
        // position.
        res.stream = [handle = file.handle, cursor = std::make_shared<PieceCursor>(PieceCursor{std::move(*pieces)})](
                         StreamSink& sink) { return cursor->next(handle->get(), sink); };
        return true;
    }
    res.body.reserve(size_t(bodySize(*pieces)));
    for (const Piece& p : *pieces) {
        res.body += p.text;
        if (!readAt(h, p.first, p.count, res.body)) {
            res.body.clear();
            return false;
        }
    }
    return true;
}

void replyWithContent(const ReplyAsk& ask, WireResponse& res, std::string content, int64_t mtime,
                      std::string contentType, const ReplyRules& rules) {
    res.contentType = contentType.empty() ? sniffContentType(content) : std::move(contentType);
    auto pieces = planReply(ask, res, content.size(), mtime, rules);
    if (!pieces) return;
    // A whole reply takes over the string without copying it.
    if (pieces->size() == 1 && pieces->front().text.empty() && pieces->front().count == content.size()) {
        res.body = std::move(content);
        return;
    }
    // A closing piece appends zero bytes from offset 0, which is valid for any content, even an
    // empty one.
    for (const Piece& p : *pieces) res.body.append(p.text).append(content, size_t(p.first), size_t(p.count));
}

}  // namespace tarvok::webshell
