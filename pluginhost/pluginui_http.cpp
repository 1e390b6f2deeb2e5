#include "pluginhost/pluginui_http.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/handles.h"
#include "base/text.h"
#include "fs/entry.h"
#include "pluginhost/pluginui_mime.h"

namespace tarvok {

void writeJSON(webshell::HttpResponse& res, int status, const nlohmann::json& value) {
    res.status = status;
    res.contentType = "application/json; charset=utf-8";
    res.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

namespace {

int64_t unixOf(const FILETIME& ft) {
    return unixSecondsFromFileTime((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// One range of a "Range: bytes=..." header against a file of `size` bytes; none when the header
// is absent, malformed or asks for several ranges (the whole file is served then); `bad` when it
// can't be satisfied.
struct ByteRange {
    uint64_t first = 0, last = 0;
};
std::optional<ByteRange> parseRange(const std::string& header, uint64_t size, bool& bad) {
    bad = false;
    if (header.rfind("bytes=", 0) != 0) return std::nullopt;
    const std::string spec = header.substr(6);
    if (spec.find(',') != std::string::npos) return std::nullopt;
    const size_t dash = spec.find('-');
    if (dash == std::string::npos) return std::nullopt;
    const std::string a = trim(spec.substr(0, dash)), b = trim(spec.substr(dash + 1));
    auto num = [](const std::string& s) -> std::optional<uint64_t> {
        if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        return std::stoull(s);
    };
    ByteRange r;
    if (a.empty()) {
        auto n = num(b);
        if (!n) return std::nullopt;
        if (*n == 0 || size == 0) return bad = true, std::nullopt;
        r.first = *n >= size ? 0 : size - *n;
        r.last = size - 1;
        return r;
    }
    auto f = num(a);
    if (!f) return std::nullopt;
    if (*f >= size) return bad = true, std::nullopt;
    r.first = *f;
    if (b.empty()) {
        r.last = size - 1;
    } else {
        auto l = num(b);
        if (!l || *l < *f) return std::nullopt;
        r.last = std::min(*l, size - 1);
    }
    return r;
}

}  // namespace

std::string httpDate(int64_t unixSeconds) {
    std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    gmtime_s(&tm, &t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday, kMonths[tm.tm_mon],
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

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
    const auto t = _mkgmtime(&tm);
    if (t == -1) return std::nullopt;
    return int64_t(t);
}

std::optional<PluginFileInfo> pluginFileInfo(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (path.empty() || !GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    PluginFileInfo info;
    info.dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.size = info.dir ? 0 : (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    info.mtime = unixOf(data.ftLastWriteTime);
    return info;
}

namespace {

// The status and headers of a conditional, ranged reply of `size` bytes; the part of the content
// that goes into the body (none: no body).
struct BodyPart {
    uint64_t first = 0, count = 0;
};
std::optional<BodyPart> conditionalHead(const webshell::HttpRequest& req, webshell::HttpResponse& res, uint64_t size,
                                        int64_t mtime) {
    res.headers.emplace_back("Last-Modified", httpDate(mtime));
    res.headers.emplace_back("Accept-Ranges", "bytes");
    res.body.clear();
    if (auto since = parseHttpDate(req.header("if-modified-since")); since && mtime <= *since) {
        res.status = 304;
        return std::nullopt;
    }
    bool bad = false;
    auto range = parseRange(req.header("range"), size, bad);
    if (bad) {
        res.status = 416;
        res.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return std::nullopt;
    }
    const BodyPart part{range ? range->first : 0, range ? range->last - range->first + 1 : size};
    res.status = range ? 206 : 200;
    if (range)
        res.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                      std::to_string(range->last) + "/" + std::to_string(size));
    if (req.method == "HEAD") {
        res.headers.emplace_back("Content-Length", std::to_string(part.count));
        return std::nullopt;
    }
    return part;
}

// Up to `count` bytes of `file` from `first` into `out`; fewer when the file ends or a read fails.
void readAt(HANDLE file, uint64_t first, uint64_t count, std::string& out) {
    out.resize(size_t(count));
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(first);
    SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    size_t got = 0;
    while (got < count) {
        DWORD n = 0;
        const DWORD want = DWORD(std::min<uint64_t>(count - got, 16u << 20));
        if (!ReadFile(file, out.data() + got, want, &n, nullptr) || n == 0) break;
        got += n;
    }
    out.resize(got);
}

}  // namespace

FileReply serveFileReply(const webshell::HttpRequest& req, webshell::HttpResponse& res, const std::string& path,
                         const std::string& contentType) {
    UniqueFile file(CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return FileReply::CannotOpen;
    BY_HANDLE_FILE_INFORMATION fi{};
    if (!GetFileInformationByHandle(file.get(), &fi) || (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return FileReply::NotAFile;
    const uint64_t size = (uint64_t(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow;
    res.contentType = contentType;
    if (res.contentType.empty()) {
        std::string head;
        readAt(file.get(), 0, std::min<uint64_t>(size, 512), head);
        res.contentType = sniffContentType(head);
    }
    if (auto part = conditionalHead(req, res, size, unixOf(fi.ftLastWriteTime))) readAt(file.get(), part->first, part->count, res.body);
    return FileReply::Served;
}

void serveContentReply(const webshell::HttpRequest& req, webshell::HttpResponse& res, std::string content, int64_t mtime,
                       const std::string& contentType) {
    res.contentType = contentType.empty() ? sniffContentType(content) : contentType;
    if (auto part = conditionalHead(req, res, content.size(), mtime)) {
        if (part->first == 0 && part->count == content.size())
            res.body = std::move(content);
        else
            res.body = content.substr(size_t(part->first), size_t(part->count));
    }
}

std::string percentEncoded(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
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
