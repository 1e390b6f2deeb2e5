#include "webshell/page_http.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "base/text.h"
#include "webshell/page_server_support.h"

namespace tarvok::webshell {

namespace {

using Clock = std::chrono::steady_clock;

std::string_view trimOws(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string percentDecode(std::string_view s, bool plusIsSpace) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%' && i + 2 < s.size() && hexDigitValue(s[i + 1]) >= 0 && hexDigitValue(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexDigitValue(s[i + 1]) * 16 + hexDigitValue(s[i + 2])));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

const char* reasonOf(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 413: return "Payload Too Large";
        case 416: return "Range Not Satisfiable";
        case 421: return "Misdirected Request";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return "Status";
    }
}

// Waits until `sock` can be read (or has closed), at most until `deadline`.
bool waitReadable(SOCKET sock, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        WSAPOLLFD p{sock, POLLRDNORM, 0};
        int n = WSAPoll(&p, 1, static_cast<INT>(std::min<long long>(left, 1000)));
        if (n > 0) return true;
        if (n < 0) return false;
    }
}

bool sendAll(SOCKET sock, const char* data, size_t size) {
    while (size > 0) {
        int n = send(sock, data, static_cast<int>(std::min<size_t>(size, 1 << 20)), 0);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// "a.b.c.d:port" of an IPv4 socket address.
std::string addressText(const sockaddr_in& a) {
    const uint32_t ip = ntohl(a.sin_addr.s_addr);
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xff) + "." + std::to_string((ip >> 8) & 0xff) + "." +
           std::to_string(ip & 0xff) + ":" + std::to_string(ntohs(a.sin_port));
}

// The pieces in order, given to the system in one gathered send; what it did not take is sent
// after it piece by piece.
bool sendAllOf(SOCKET sock, std::initializer_list<std::string_view> parts) {
    WSABUF bufs[4];
    DWORD count = 0;
    for (std::string_view p : parts) {
        if (count == 4 || p.size() > 0x7fffffff) return std::all_of(parts.begin(), parts.end(), [&](std::string_view q) {
                return sendAll(sock, q.data(), q.size());
            });
        bufs[count++] = WSABUF{ULONG(p.size()), const_cast<char*>(p.data())};
    }
    DWORD sent = 0;
    if (WSASend(sock, bufs, count, &sent, 0, nullptr, nullptr) != 0) return false;
    for (std::string_view p : parts) {
        if (sent >= p.size()) {
            sent -= DWORD(p.size());
            continue;
        }
        if (!sendAll(sock, p.data() + sent, p.size() - sent)) return false;
        sent = 0;
    }
    return true;
}

// One client connection: its socket and what was read of it and not yet used.
struct Conn {
    SOCKET sock = INVALID_SOCKET;
    std::string remote;               // the client's "address:port"
    std::string buf;
    size_t used = 0;                  // bytes of `buf` already taken by earlier requests
    Clock::time_point deadline;       // while waiting: when it ends unless its head is complete
    bool begun = false;               // a byte of the next request has come
    ~Conn() {
        if (sock != INVALID_SOCKET) {
            ::shutdown(sock, SD_BOTH);
            closesocket(sock);
        }
    }
    void compact() {
        if (used > 0) {
            buf.erase(0, used);
            used = 0;
        }
    }
    bool headComplete() const { return buf.find("\r\n\r\n", used) != std::string::npos; }
};

}  // namespace

// ---- records ----------------------------------------------------------------------------------

bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string WireRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (iequalsAscii(k, name)) return v;
    return {};
}

size_t WireRequest::headerCount(std::string_view name) const {
    size_t n = 0;
    for (const auto& [k, v] : headers) n += iequalsAscii(k, name);
    return n;
}

std::string WireRequest::param(const std::string& key) const {
    auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
}

void WireResponse::setHeader(const std::string& name, const std::string& value) {
    for (auto& [k, v] : headers) {
        if (iequalsAscii(k, name)) {
            v = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

bool refuseMisdirected(const WireRequest& req, const std::string& host, WireResponse& res) {
    if (req.headerCount("Host") == 1 && req.header("Host") == host) return false;
    res.status = 421;
    res.setContent(reasonOf(421), "text/plain; charset=utf-8");
    // The request's body (if any) was not read: don't try to read another request behind it.
    res.close = true;
    return true;
}

// ---- the listener's state ---------------------------------------------------------------------

struct HttpListener::State : std::enable_shared_from_this<HttpListener::State> {
    WireHandler handler;
    ConnectionLimits limits;
    std::shared_ptr<void> keepAlive;
    SOCKET listener = INVALID_SOCKET;
    SOCKET wakeRecv = INVALID_SOCKET;  // a UDP socket connected to itself: a byte wakes the waiter
    int port = 0;
    std::thread waiter;
    std::unique_ptr<TaskPool> workers;

    std::mutex mu;
    std::condition_variable idleCv;
    bool stopping = false;
    size_t serving = 0;                             // connections a worker has now
    std::vector<std::unique_ptr<Conn>> returned;    // kept-alive connections back from workers

    ~State() {
        if (listener != INVALID_SOCKET) closesocket(listener);
        if (wakeRecv != INVALID_SOCKET) closesocket(wakeRecv);
    }

    bool isStopping() {
        std::lock_guard lock(mu);
        return stopping;
    }
    void wake() {
        char b = 1;
        send(wakeRecv, &b, 1, 0);
    }

    void waitLoop();
    void hand(std::unique_ptr<Conn> c);
    void serve(std::unique_ptr<Conn> c);
    // Serves one request whose head is complete in `c`; answers whether the connection may go on.
    bool serveOne(Conn& c);
    void giveBack(std::unique_ptr<Conn> c);
};

namespace {

// The body of the request being served.
class ConnBody final : public BodyReader {
public:
    ConnBody(Conn& c, const ConnectionLimits& limits, Framing framing, uint64_t length, bool expectContinue)
        : c_(c), limits_(limits), framing_(framing), length_(length), expectContinue_(expectContinue) {}

    Framing framing() const override { return framing_; }
    uint64_t declaredLength() const override { return length_; }
    bool finished() const { return framing_ == Framing::None || finished_; }
    // The client stopped sending or closed while the body was read: nothing more to wait for.
    bool stalled() const { return stalled_; }

    Outcome read(size_t limit, const std::function<bool(const char*, size_t)>& sink) override {
        if (finished()) return Outcome::Done;
        if (started_) return Outcome::Broken;  // one read per request
        started_ = true;
        if (framing_ == Framing::Length && length_ > limit) return Outcome::TooLarge;
        // The time the largest body this read accepts needs at the slowest allowed rate.
        uint64_t most = framing_ == Framing::Length ? length_ : limit;
        auto rate = std::max<size_t>(limits_.bodyBytesPerSecond, 1);
        deadline_ = Clock::now() + limits_.headerTime + std::chrono::milliseconds(most / rate * 1000 + (most % rate) * 1000 / rate);
        if (expectContinue_) {
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            sendAll(c_.sock, kContinue, sizeof kContinue - 1);
        }
        Outcome out = framing_ == Framing::Length ? readLength(sink) : readChunked(limit, sink);
        if (out == Outcome::Done) finished_ = true;
        return out;
    }

private:
    // Makes at least `n` unused bytes available in the connection's buffer.
    bool fill(size_t n) {
        while (c_.buf.size() - c_.used < n) {
            if (!waitReadable(c_.sock, deadline_)) return stalled_ = true, false;
            char tmp[16384];
            int got = recv(c_.sock, tmp, sizeof tmp, 0);
            if (got <= 0) return stalled_ = true, false;
            c_.buf.append(tmp, static_cast<size_t>(got));
        }
        return true;
    }
    // Takes up to `n` body bytes: what is buffered first, then straight from the socket.
    bool take(uint64_t n, const std::function<bool(const char*, size_t)>& sink) {
        while (n > 0) {
            if (c_.buf.size() == c_.used && !fill(1)) return false;
            size_t k = static_cast<size_t>(std::min<uint64_t>(n, c_.buf.size() - c_.used));
            if (!sink(c_.buf.data() + c_.used, k)) return false;
            c_.used += k;
            n -= k;
            if (c_.used == c_.buf.size()) c_.buf.clear(), c_.used = 0;
        }
        return true;
    }
    // One line ending in CRLF, at most `most` bytes long.
    std::optional<std::string> line(size_t most) {
        for (;;) {
            size_t e = c_.buf.find("\r\n", c_.used);
            if (e != std::string::npos) {
                if (e - c_.used > most) return std::nullopt;
                std::string out = c_.buf.substr(c_.used, e - c_.used);
                c_.used = e + 2;
                return out;
            }
            if (c_.buf.size() - c_.used > most + 1) return std::nullopt;
            if (!fill(c_.buf.size() - c_.used + 1)) return std::nullopt;
        }
    }

    Outcome readLength(const std::function<bool(const char*, size_t)>& sink) {
        return take(length_, sink) ? Outcome::Done : Outcome::Broken;
    }

    Outcome readChunked(size_t limit, const std::function<bool(const char*, size_t)>& sink) {
        uint64_t total = 0;
        for (;;) {
            auto sizeLine = line(1024);
            if (!sizeLine) return Outcome::Broken;
            std::string_view s = *sizeLine;
            if (auto semi = s.find(';'); semi != std::string_view::npos) s = s.substr(0, semi);  // extensions
            s = trimOws(s);
            if (s.empty() || s.size() > 15) return Outcome::Broken;
            uint64_t n = 0;
            for (char ch : s) {
                int v = hexDigitValue(ch);
                if (v < 0) return Outcome::Broken;
                n = n * 16 + static_cast<uint64_t>(v);
            }
            if (n == 0) break;
            if (total + n > limit) return Outcome::TooLarge;  // stop at the cap: the rest is never read
            total += n;
            if (!take(n, sink)) return Outcome::Broken;
            auto end = line(0);
            if (!end) return Outcome::Broken;  // data must end with CRLF
        }
        // Trailer fields up to the empty line, within the head's size.
        size_t trailer = 0;
        for (;;) {
            auto l = line(limits_.headerBytes);
            if (!l) return Outcome::Broken;
            if (l->empty()) return Outcome::Done;
            trailer += l->size() + 2;
            if (trailer > limits_.headerBytes) return Outcome::Broken;
        }
    }

    Conn& c_;
    const ConnectionLimits& limits_;
    Framing framing_;
    uint64_t length_;
    bool expectContinue_;
    bool started_ = false, finished_ = false, stalled_ = false;
    Clock::time_point deadline_{};
};

class ConnSink final : public StreamSink {
public:
    explicit ConnSink(SOCKET sock) : sock_(sock) {}
    bool write(const char* data, size_t size) override {
        if (failed_) return false;
        if (size == 0) return true;
        char head[24];
        int n = snprintf(head, sizeof head, "%zx\r\n", size);
        // The chunk's size line, its bytes and their end in one send: three small and large sends
        // in a row cost a third of the speed of a large ranged reply.
        if (!sendAllOf(sock_, {std::string_view(head, size_t(n)), std::string_view(data, size), std::string_view("\r\n", 2)}))
            failed_ = true;
        return !failed_;
    }
    void done() override { done_ = true; }
    bool clientAlive() override {
        if (failed_) return false;
        WSAPOLLFD p{sock_, POLLRDNORM, 0};
        if (WSAPoll(&p, 1, 0) <= 0) return true;
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
        char b;
        int got = recv(sock_, &b, 1, MSG_PEEK);
        return got > 0;  // 0: closed; < 0: broken
    }
    bool isDone() const { return done_; }
    bool failed() const { return failed_; }

private:
    SOCKET sock_;
    bool done_ = false, failed_ = false;
};

// Parses the head at the start of c.buf (from c.used); the parsed head is taken from the buffer.
enum class HeadResult { Ok, Bad, TooLarge, BadVersion };
HeadResult parseHead(Conn& c, size_t most, WireRequest& req) {
    size_t end = c.buf.find("\r\n\r\n", c.used);
    if (end == std::string::npos || end + 4 - c.used > most) return HeadResult::TooLarge;
    std::string_view head(c.buf.data() + c.used, end - c.used);
    c.used = end + 4;
    // Blank lines before a request line are allowed (and ignored).
    while (head.substr(0, 2) == "\r\n") head.remove_prefix(2);
    size_t lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    std::string_view fields = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);

    size_t sp1 = requestLine.find(' ');
    size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos) return HeadResult::Bad;
    std::string_view method = requestLine.substr(0, sp1), target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1),
                     version = requestLine.substr(sp2 + 1);
    if (method.empty() || target.empty()) return HeadResult::Bad;
    for (unsigned char ch : method)
        if (!isTokenChar(ch)) return HeadResult::Bad;
    for (unsigned char ch : target)
        if (ch <= 0x20 || ch == 0x7f) return HeadResult::Bad;
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return HeadResult::BadVersion;
    req.method = method;
    req.target = target;
    req.version = version;

    size_t q = target.find('?');
    req.path = percentDecode(target.substr(0, q), false);
    if (q != std::string_view::npos) {
        std::string_view query = target.substr(q + 1);
        if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
        while (!query.empty()) {
            size_t amp = query.find('&');
            std::string_view pair = query.substr(0, amp);
            if (!pair.empty()) {
                size_t eq = pair.find('=');
                req.params.emplace(percentDecode(pair.substr(0, eq), true),
                                   eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true));
            }
            if (amp == std::string_view::npos) break;
            query.remove_prefix(amp + 1);
        }
    }

    while (!fields.empty()) {
        size_t e = fields.find("\r\n");
        std::string_view l = fields.substr(0, e);
        fields = e == std::string_view::npos ? std::string_view() : fields.substr(e + 2);
        // No folded lines, no bare CR or LF, no blank before the colon: each is a way to make two
        // readers of one request see different fields.
        if (l.empty() || l.front() == ' ' || l.front() == '\t') return HeadResult::Bad;
        size_t colon = l.find(':');
        if (colon == std::string_view::npos || colon == 0) return HeadResult::Bad;
        for (unsigned char ch : l.substr(0, colon))
            if (!isTokenChar(ch)) return HeadResult::Bad;
        std::string_view value = trimOws(l.substr(colon + 1));
        for (unsigned char ch : value)
            if ((ch < 0x20 && ch != '\t') || ch == 0x7f) return HeadResult::Bad;
        req.headers.emplace_back(std::string(l.substr(0, colon)), std::string(value));
    }
    return HeadResult::Ok;
}

// Whether the field's comma-separated list holds `token`.
bool listHas(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        size_t comma = value.find(',');
        if (iequalsAscii(trimOws(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// The status line and the answer's own fields, but for those that frame the answer (its type,
// length, coding and connection), which the server writes itself.
std::string headOf(const WireResponse& res) {
    std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + reasonOf(res.status) + "\r\n";
    for (const auto& [k, v] : res.headers) {
        if (iequalsAscii(k, "Content-Length") || iequalsAscii(k, "Transfer-Encoding") || iequalsAscii(k, "Connection") ||
            iequalsAscii(k, "Content-Type"))
            continue;
        head += k + ": " + v + "\r\n";
    }
    return head;
}

void writeFixed(SOCKET sock, const WireRequest* req, const WireResponse& res, bool close) {
    std::string head = headOf(res);
    bool bodyless = res.status == 204 || res.status == 304 || (res.status >= 100 && res.status < 200);
    const bool isHead = req && req->method == "HEAD";
    if (!bodyless) {
        if (!res.contentType.empty()) head += "Content-Type: " + res.contentType + "\r\n";
        const uint64_t length = isHead && res.headLength ? *res.headLength : res.body.size();
        head += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    head += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    bool withBody = !bodyless && !isHead;
    if (withBody && res.body.size() <= 64 * 1024) {
        head += res.body;
        sendAll(sock, head.data(), head.size());
        return;
    }
    if (sendAll(sock, head.data(), head.size()) && withBody) sendAll(sock, res.body.data(), res.body.size());
}

// After a refused body: the answer goes out first and a little of what the client still sends is
// read and dropped, so the answer is not lost to a reset.
void linger(SOCKET sock, const ConnectionLimits& limits) {
    ::shutdown(sock, SD_SEND);
    auto until = Clock::now() + limits.lingerTime;
    size_t dropped = 0;
    char sink[16384];
    while (dropped < limits.lingerBytes && waitReadable(sock, until)) {
        int n = recv(sock, sink, sizeof sink, 0);
        if (n <= 0) break;
        dropped += static_cast<size_t>(n);
    }
}

}  // namespace

// ---- serving ----------------------------------------------------------------------------------

bool HttpListener::State::serveOne(Conn& c) {
    WireRequest req;
    WireResponse res;
    auto refuseHead = [&](int status) {
        res.status = status;
        res.setContent(reasonOf(status), "text/plain; charset=utf-8");
        res.setHeader("X-Content-Type-Options", "nosniff");
        res.setHeader("Cache-Control", "no-store");
        writeFixed(c.sock, nullptr, res, true);
        linger(c.sock, limits);
        return false;
    };
    req.remote = c.remote;
    switch (parseHead(c, limits.headerBytes, req)) {
        case HeadResult::Ok: break;
        case HeadResult::Bad: return refuseHead(400);
        case HeadResult::TooLarge: return refuseHead(431);
        case HeadResult::BadVersion: return refuseHead(505);
    }

    // The body's framing: one Content-Length, or Transfer-Encoding that is exactly "chunked" (on
    // HTTP/1.1) without any Content-Length. Everything else is refused before a byte is read.
    size_t codings = req.headerCount("Transfer-Encoding"), lengths = req.headerCount("Content-Length");
    BodyReader::Framing framing = BodyReader::Framing::None;
    uint64_t length = 0;
    if (codings > 0) {
        if (codings > 1 || lengths > 0 || req.version != "HTTP/1.1" || !iequalsAscii(req.header("Transfer-Encoding"), "chunked"))
            return refuseHead(400);
        framing = BodyReader::Framing::Chunked;
    } else if (lengths > 0) {
        auto n = lengths == 1 ? parseU64(req.header("Content-Length")) : std::nullopt;
        if (!n) return refuseHead(400);
        length = *n;
        if (length > 0) framing = BodyReader::Framing::Length;
    }
    bool expectContinue = req.hasHeader("Expect") && iequalsAscii(req.header("Expect"), "100-continue");

    std::string connection = req.header("Connection");
    bool close = req.version == "HTTP/1.0" ? !listHas(connection, "keep-alive") : listHas(connection, "close");

    ConnBody body(c, limits, framing, length, expectContinue);
    try {
        handler(req, body, res);
    } catch (...) {
        res = WireResponse();
        res.status = 500;
        res.setContent("Internal Server Error", "text/plain; charset=utf-8");
        res.close = true;
    }
    // A body the handler left unread (or read in part) leaves no place where a next request
    // would begin: the connection ends after the answer.
    bool unread = !body.finished();
    close = close || res.close || unread || isStopping();

    if (res.stream) {
        std::string head = headOf(res);
        if (!res.contentType.empty()) head += "Content-Type: " + res.contentType + "\r\n";
        head += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        ConnSink sink(c.sock);
        if (sendAll(c.sock, head.data(), head.size())) {
            while (res.stream(sink) && !sink.isDone() && !sink.failed()) {
            }
            if (sink.isDone() && !sink.failed()) sendAll(c.sock, "0\r\n\r\n", 5);
        }
        if (res.streamEnded) res.streamEnded();
        return false;
    }
    writeFixed(c.sock, &req, res, close);
    // A refused body still coming: drop a little of it, so the answer is not lost to a reset.
    if (close && unread && !body.stalled()) linger(c.sock, limits);
    return !close;
}

void HttpListener::State::serve(std::unique_ptr<Conn> c) {
    bool again = serveOne(*c);
    // Requests sent back to back: serve those whose heads are here already; wait for the others
    // without a worker.
    while (again && c->headComplete()) again = serveOne(*c);
    if (!again) return;  // `c` closes
    c->compact();
    if (c->buf.size() > limits.headerBytes) return;
    giveBack(std::move(c));
}

void HttpListener::State::giveBack(std::unique_ptr<Conn> c) {
    c->deadline = Clock::now() + limits.idleWait;
    c->begun = !c->buf.empty();
    if (c->begun) c->deadline = Clock::now() + limits.headerTime;
    {
        std::lock_guard lock(mu);
        if (stopping) return;
        returned.push_back(std::move(c));
    }
    wake();
}

void HttpListener::State::hand(std::unique_ptr<Conn> c) {
    {
        std::lock_guard lock(mu);
        ++serving;
    }
    auto self = shared_from_this();
    auto* raw = c.release();
    workers->post([self, raw, keep = keepAlive] {
        std::unique_ptr<Conn> conn(raw);
        try {
            self->serve(std::move(conn));
        } catch (...) {
        }
        std::lock_guard lock(self->mu);
        --self->serving;
        self->idleCv.notify_all();
    });
}

// The waiter: every connection without a complete request head is here, none holds a worker.
void HttpListener::State::waitLoop() {
    std::list<std::unique_ptr<Conn>> waiting;  // in order of arrival
    std::vector<WSAPOLLFD> fds;
    std::vector<std::list<std::unique_ptr<Conn>>::iterator> at;
    auto admit = [&](std::unique_ptr<Conn> c) {
        while (waiting.size() >= std::max<size_t>(limits.maxWaiting, 1)) waiting.pop_front();  // the oldest go first
        waiting.push_back(std::move(c));
    };
    for (;;) {
        {
            std::lock_guard lock(mu);
            if (stopping) break;
            for (auto& c : returned) admit(std::move(c));
            returned.clear();
        }
        auto now = Clock::now();
        auto next = now + std::chrono::seconds(1);
        for (auto it = waiting.begin(); it != waiting.end();) {
            if ((*it)->deadline <= now) {
                it = waiting.erase(it);  // missed its time: closed
                continue;
            }
            next = std::min(next, (*it)->deadline);
            ++it;
        }
        fds.clear();
        at.clear();
        fds.push_back({listener, POLLRDNORM, 0});
        fds.push_back({wakeRecv, POLLRDNORM, 0});
        for (auto it = waiting.begin(); it != waiting.end(); ++it) {
            fds.push_back({(*it)->sock, POLLRDNORM, 0});
            at.push_back(it);
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), static_cast<INT>(std::max<long long>(wait, 1)));
        if (n < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (fds[1].revents) {
            char drain[256];
            while (recv(wakeRecv, drain, sizeof drain, 0) > 0) {
            }
        }
        now = Clock::now();
        for (size_t i = 0; i < at.size(); ++i) {
            short ev = fds[i + 2].revents;
            if (!ev) continue;
            auto it = at[i];
            Conn& c = **it;
            char tmp[16384];
            int got = (ev & POLLNVAL) ? -1 : recv(c.sock, tmp, sizeof tmp, 0);
            if (got <= 0) {
                waiting.erase(it);
                continue;
            }
            c.buf.append(tmp, static_cast<size_t>(got));
            if (!c.begun) {
                c.begun = true;
                c.deadline = now + limits.headerTime;
            }
            // A complete head goes to a worker; so does one too long, to be answered 431.
            if (c.headComplete() || c.buf.size() > limits.headerBytes) {
                auto conn = std::move(*it);
                waiting.erase(it);
                hand(std::move(conn));
            }
        }
        if (fds[0].revents & POLLRDNORM) {
            // The listening socket is non-blocking: take every connection that is there.
            for (int k = 0; k < 256; ++k) {
                sockaddr_in peer{};
                int peerLen = sizeof peer;
                SOCKET s = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLen);
                if (s == INVALID_SOCKET) break;
                u_long blocking = 0;
                ioctlsocket(s, FIONBIO, &blocking);  // accepted sockets inherit non-blocking mode
                DWORD sendMs = static_cast<DWORD>(limits.writeTime.count());
                setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&sendMs), sizeof sendMs);
                BOOL yes = TRUE;
                setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
                auto c = std::make_unique<Conn>();
                c->sock = s;
                c->remote = addressText(peer);
                c->deadline = Clock::now() + limits.firstRequestWait;
                admit(std::move(c));
            }
        }
    }
    waiting.clear();
}

// ---- the listener -----------------------------------------------------------------------------

namespace {

// A listening socket on 127.0.0.1:port (0: the system chooses), or INVALID_SOCKET with the error.
SOCKET listenOn(int port, int& error) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        error = WSAGetLastError();
        return s;
    }
    // Exclusive use keeps another program off our port, also off one we ask for by number.
    BOOL yes = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<u_short>(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, SOMAXCONN) != 0) {
        error = WSAGetLastError();
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

}  // namespace

Result<std::unique_ptr<HttpListener>> HttpListener::start(WireHandler handler, ConnectionLimits limits,
                                                          std::shared_ptr<void> keepAlive, int preferredPort) {
    WSADATA wsa;
    if (int e = WSAStartup(MAKEWORD(2, 2), &wsa); e != 0) return fail(win32Error("WSAStartup", static_cast<unsigned long>(e)));
    auto st = std::make_shared<State>();
    st->handler = std::move(handler);
    st->limits = limits;
    st->keepAlive = std::move(keepAlive);

    // A port taken by someone else (or not ours to have) leaves the system's choice.
    int error = 0;
    if (preferredPort > 0 && preferredPort < 65536) st->listener = listenOn(preferredPort, error);
    if (st->listener == INVALID_SOCKET) st->listener = listenOn(0, error);
    if (st->listener == INVALID_SOCKET) return fail(win32Error("bind 127.0.0.1", static_cast<unsigned long>(error)));
    sockaddr_in a{};
    int len = sizeof a;
    if (getsockname(st->listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) return fail(win32Error("getsockname", WSAGetLastError()));
    st->port = ntohs(a.sin_port);
    u_long nonBlocking = 1;
    ioctlsocket(st->listener, FIONBIO, &nonBlocking);

    st->wakeRecv = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in w{};
    w.sin_family = AF_INET;
    w.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int wlen = sizeof w;
    if (st->wakeRecv == INVALID_SOCKET || bind(st->wakeRecv, reinterpret_cast<sockaddr*>(&w), sizeof w) != 0 ||
        getsockname(st->wakeRecv, reinterpret_cast<sockaddr*>(&w), &wlen) != 0 ||
        connect(st->wakeRecv, reinterpret_cast<sockaddr*>(&w), sizeof w) != 0)
        return fail(win32Error("wake-up socket", WSAGetLastError()));
    ioctlsocket(st->wakeRecv, FIONBIO, &nonBlocking);

    st->workers = std::make_unique<TaskPool>(std::chrono::seconds(30), std::max<size_t>(limits.workers, 1), limits.warmWorkers);
    st->waiter = std::thread([st] { st->waitLoop(); });
    return std::unique_ptr<HttpListener>(new HttpListener(std::move(st)));
}

int HttpListener::port() const { return st_->port; }

void HttpListener::stop() {
    {
        std::lock_guard lock(st_->mu);
        if (st_->stopping && !st_->waiter.joinable()) return;
        st_->stopping = true;
        st_->returned.clear();
    }
    st_->wake();
    if (st_->waiter.joinable()) {
        if (st_->waiter.get_id() == std::this_thread::get_id())
            st_->waiter.detach();
        else
            st_->waiter.join();
    }
    st_->keepAlive.reset();  // the handler's state no longer waits on new connections
    // Requests being served end soon once the server stops (streams see it within their poll);
    // a worker that is still busy after that finishes on its own, holding what it uses.
    std::unique_lock lock(st_->mu);
    st_->idleCv.wait_for(lock, std::chrono::seconds(4), [&] { return st_->serving == 0; });
}

HttpListener::~HttpListener() {
    bool mayWait;
    {
        std::lock_guard lock(st_->mu);
        mayWait = !st_->stopping;
    }
    if (mayWait) stop();
}

}  // namespace tarvok::webshell
