/*
 * Carries one HTTP exchange over WinHTTP, from an address and headers to an answer that the caller
 * reads piece by piece. HttpSession::send() splits the URL, opens the connection and request,
 * writes the body through writeAll() and reads the head of the answer. It then moves both handles
 * into a WinHttpReply, whose read() goes on with the same limits. Before the calls that wait for
 * the network, nextWaitMs() checks for cancellation and turns the progress limit and deadline into
 * fresh timeouts, so a long transfer may go on as long as it keeps moving.
 */
#include "remote/webdav_http_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>

#include "base/handles.h"
#include "base/internet_handle_windows.h"
#include "fs/paths.h"
#include "base/text.h"

namespace tarvok {

const ErrorTag errWebDavTimeoutTag{"webdav-timeout"};

namespace {

// The piece size for uploads and for readAll(). It also bounds how much is sent between two checks
// of the deadline and cancel signal.
constexpr size_t kPiece = 256 * 1024;

Error timeoutError() { return Error("WebDAV 请求超时", &errWebDavTimeoutTag); }

// Only timeouts carry a tag, so callers can tell them from other failures. `what` names the step
// and appears only in the default case; the other codes have a message of their own.
Error transportError(const char* what, DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT:  // what Wine's WinHTTP reports for a receive that waited too long
            return timeoutError();
        case ERROR_WINHTTP_CANNOT_CONNECT: return Error(std::string("无法连接 WebDAV 服务器 (") + std::to_string(code) + ")");
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return Error(std::string("无法解析 WebDAV 服务器地址 (") + std::to_string(code) + ")");
        case ERROR_WINHTTP_CONNECTION_ERROR: return Error(std::string("与 WebDAV 服务器的连接中断 (") + std::to_string(code) + ")");
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            return Error(std::string("WebDAV 服务器证书校验失败 (") + std::to_string(code) + ")");
        default: return Error(std::string(what) + "失败 (" + std::to_string(code) + ")");
    }
}

// The wait allowed for the next piece of progress: the progress limit, cut to the deadline.
Result<int> nextWaitMs(const WebDavContext& ctx, std::chrono::milliseconds limit) {
    if (ctx.cancel.canceled()) return fail(errOpCanceled);
    auto ms = limit.count();
    if (ctx.deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*ctx.deadline - std::chrono::steady_clock::now());
        // Less than one whole millisecond rounds down to 0 and counts as run out.
        if (left.count() <= 0) return fail(timeoutError());
        ms = std::min<long long>(ms, left.count());
    }
    // At least 1, because WinHTTP takes a timeout of 0 as no limit at all. With a limit of 30000
    // ms and 1200 ms left to the deadline, the result is 1200.
    return int(std::clamp<long long>(ms, 1, 0x7fffffff));
}

// The first call has no buffer and is meant to fail with the size needed. That size counts bytes
// and includes the terminator, while the second call reports it without: "OK" needs 6 bytes and
// then reports 4, so the text is cut to 2 characters. A missing header gives an empty string.
// `index` selects among headers of the same name and moves on once a value is read.
std::wstring queryText(HINTERNET request, DWORD what, DWORD* index = WINHTTP_NO_HEADER_INDEX) {
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes, index);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return {};
    std::wstring out(bytes / sizeof(wchar_t) + 1, L'\0');
    if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, out.data(), &bytes, index)) return {};
    out.resize(bytes / sizeof(wchar_t));
    return out;
}

// Owns the connection and request until the body is done with. request_ is declared after
// connection_, so it is closed first.
class WinHttpReply final : public HttpReply {
public:
    WinHttpReply(UniqueInternet connection, UniqueInternet request, WebDavContext ctx, std::chrono::milliseconds limit,
                 int64_t announced)
        : connection_(std::move(connection)),
          request_(std::move(request)),
          ctx_(std::move(ctx)),
          limit_(limit),
          announced_(announced) {}

    // Zero bytes from WinHTTP mean the end, so `n` must be greater than 0. Once the end is
    // reached, later calls return 0 without touching the request.
    Result<size_t> read(char* buf, size_t n) override {
        if (done_) return size_t(0);
        auto wait = nextWaitMs(ctx_, limit_);
        if (!wait) return fail(wait.error());
        // Set again before each piece, since the time left to the deadline shrinks while the body
        // arrives.
        WinHttpSetTimeouts(request_.get(), *wait, *wait, *wait, *wait);
        DWORD got = 0;
        if (!WinHttpReadData(request_.get(), buf, DWORD(std::min<size_t>(n, 0x7fffffff)), &got))
            return fail(transportError("读取 WebDAV 响应", GetLastError()));
        received_ += got;
        if (got == 0) {
            // A connection that closes before the announced length is a broken answer, never its end.
            if (announced_ >= 0 && received_ < announced_)
                return fail(Error("与 WebDAV 服务器的连接中断：响应内容不完整（收到 " + std::to_string(received_) + " / " +
                                  std::to_string(announced_) + " 字节）"));
            done_ = true;
        }
        return size_t(got);
    }

private:
    UniqueInternet connection_;
    UniqueInternet request_;
    WebDavContext ctx_;
    std::chrono::milliseconds limit_;
    int64_t announced_;  // Content-Length of the answer; negative when none was given
    int64_t received_ = 0;
    bool done_ = false;
};

class TextBody final : public WebDavBody {
public:
    explicit TextBody(std::string bytes) : bytes_(std::move(bytes)) {}
    Result<size_t> read(char* buf, size_t n) override {
        // At the end nothing is left, so k is 0, which is the end signal of WebDavBody.
        const size_t k = std::min(n, bytes_.size() - pos_);
        std::copy_n(bytes_.data() + pos_, k, buf);
        pos_ += k;
        return k;
    }
    bool canRewind() const override { return true; }
    Status rewind() override {
        pos_ = 0;
        return {};
    }

private:
    std::string bytes_;
    size_t pos_ = 0;
};

class FileBody final : public WebDavBody {
public:
    FileBody(UniqueFile file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}
    Result<size_t> read(char* buf, size_t n) override {
        DWORD got = 0;
        // At the end of the file ReadFile succeeds with 0 bytes, which passes on as the end
        // signal.
        if (!ReadFile(file_.get(), buf, DWORD(std::min<size_t>(n, 1u << 30)), &got, nullptr))
            return fail(lastError("读取文件失败 " + path_));
        return size_t(got);
    }
    bool canRewind() const override { return true; }
    Status rewind() override {
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(file_.get(), zero, nullptr, FILE_BEGIN)) return fail(lastError("读取文件失败 " + path_));
        return {};
    }

private:
    UniqueFile file_;
    std::string path_;
};

// WinHTTP may take fewer bytes than offered, so the rest is offered again until nothing is left.
// The wait is worked out anew each round, which is also where a cancellation is noticed.
Status writeAll(HINTERNET request, const char* data, size_t n, const WebDavContext& ctx, std::chrono::milliseconds limit) {
    while (n > 0) {
        auto wait = nextWaitMs(ctx, limit);
        if (!wait) return fail(wait.error());
        WinHttpSetTimeouts(request, *wait, *wait, *wait, *wait);
        DWORD put = 0;
        if (!WinHttpWriteData(request, data, DWORD(std::min<size_t>(n, 0x7fffffff)), &put))
            return fail(transportError("发送 WebDAV 请求", GetLastError()));
        // A write that succeeds with 0 bytes would otherwise repeat forever, so it is reported as
        // a broken connection.
        if (put == 0) return fail(transportError("发送 WebDAV 请求", ERROR_WINHTTP_CONNECTION_ERROR));
        data += put;
        n -= put;
    }
    return {};
}

}  // namespace

std::unique_ptr<WebDavBody> webdavTextBody(std::string bytes) { return std::make_unique<TextBody>(std::move(bytes)); }

Result<std::unique_ptr<WebDavBody>> webdavFileBody(const std::string& path) {
    // Others may read, rename or delete the file meanwhile, but not open it for writing, so a body
    // sent again after rewind() has the same bytes. The open fails if someone already has it open
    // for writing.
    UniqueFile f(CreateFileW(longPathW(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!f) return fail(lastError("打开文件失败 " + path));
    return std::unique_ptr<WebDavBody>(std::make_unique<FileBody>(std::move(f), path));
}

// Holds the whole body in memory, with no size limit of its own. An error part way discards what
// had arrived.
Result<std::string> HttpReply::readAll() {
    std::string out;
    std::string piece(kPiece, '\0');
    for (;;) {
        auto got = read(piece.data(), piece.size());
        if (!got) return fail(got.error());
        if (*got == 0) return out;
        out.append(piece.data(), *got);
    }
}

HttpSession::HttpSession(std::chrono::milliseconds progressLimit) : progressLimit_(progressLimit) {
    HINTERNET s = WinHttpOpen(L"Tarvok-WebDAV/1", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    if (s) {
        DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
        protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
        WinHttpSetOption(s, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
        // Several transfers to one server run at once.
        DWORD perServer = 16;
        WinHttpSetOption(s, WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &perServer, sizeof perServer);
    }
    // Stays null when the session could not be opened; send() checks for that, as a constructor
    // returns no error.
    session_ = s;
}

HttpSession::~HttpSession() {
    if (session_) WinHttpCloseHandle(static_cast<HINTERNET>(session_));
}

// The body is read from its current position, so a caller that sends it again must rewind it
// first. An early return closes the request and connection through their owners, which abandons a
// half-sent request.
Result<std::unique_ptr<HttpReply>> HttpSession::send(const HttpCall& call, const WebDavContext& ctx) {
    if (!session_) return fail(transportError("建立网络会话", GetLastError()));
    std::wstring w = toWide(call.url);
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof uc;
    // A length of -1 asks for a pointer into `w` instead of a copy, so `w` must live as long as
    // `uc` is used.
    uc.dwHostNameLength = DWORD(-1);
    uc.dwUrlPathLength = DWORD(-1);
    uc.dwExtraInfoLength = DWORD(-1);
    if (!WinHttpCrackUrl(w.c_str(), DWORD(w.size()), 0, &uc) || uc.dwHostNameLength == 0 ||
        (uc.nScheme != INTERNET_SCHEME_HTTP && uc.nScheme != INTERNET_SCHEME_HTTPS))
        return fail("WebDAV 地址无法解析：" + call.url);
    const std::wstring host(uc.lpszHostName, uc.dwHostNameLength);
    std::wstring target(uc.lpszUrlPath, uc.dwUrlPathLength);
    // The extra part is the query together with the fragment: "?a=1#top" is sent as "?a=1".
    if (uc.lpszExtraInfo) {
        // The fragment never goes to the server.
        std::wstring extra(uc.lpszExtraInfo, uc.dwExtraInfoLength);
        if (auto hash = extra.find(L'#'); hash != std::wstring::npos) extra.resize(hash);
        target += extra;
    }
    if (target.empty()) target = L"/";

    auto wait = nextWaitMs(ctx, progressLimit_);
    if (!wait) return fail(wait.error());
    // This only creates a handle; the network is first used by WinHttpSendRequest, under the
    // timeouts set below.
    UniqueInternet connection(WinHttpConnect(static_cast<HINTERNET>(session_), host.c_str(), uc.nPort, 0));
    if (!connection) return fail(transportError("连接 WebDAV 服务器", GetLastError()));
    const std::wstring method = toWide(call.method);
    // The URL is already percent-encoded, so WinHTTP's own escaping is turned off for the path and
    // the query, leaving the server the exact form the caller built.
    UniqueInternet request(WinHttpOpenRequest(connection.get(), method.c_str(), target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                                                  (uc.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0)));
    if (!request) return fail(transportError("创建 WebDAV 请求", GetLastError()));
    // Redirects come back to the caller; no credentials of the system's own are ever sent.
    DWORD features = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);
    WinHttpSetTimeouts(request.get(), *wait, *wait, *wait, *wait);

    std::wstring headers;
    for (const auto& h : call.headers) headers += toWide(h.name) + L": " + toWide(h.value) + L"\r\n";
    // A negative length means the size is unknown, so the body goes out in chunks. Without a body
    // the length is ignored and 0 is announced.
    const bool chunked = call.body && call.length < 0;
    if (chunked) headers += L"Transfer-Encoding: chunked\r\n";
    const DWORD total = chunked ? WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH
                                : DWORD(std::min<int64_t>(call.body ? call.length : 0, 0xffffffffLL));
    // WinHTTP's total is a 32-bit number. A body of 5368709120 bytes does not fit, so its length
    // goes in a header and the send call below is told to ignore the total.
    if (call.body && call.length > 0xffffffffLL) headers += L"Content-Length: " + std::to_wstring(call.length) + L"\r\n";
    // A header length of -1 lets WinHTTP measure the null-terminated string itself.
    if (!WinHttpSendRequest(request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : DWORD(-1), WINHTTP_NO_REQUEST_DATA, 0,
                            call.body && call.length > 0xffffffffLL ? WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH : total, 0))
        return fail(transportError("发送 WebDAV 请求", GetLastError()));

    if (call.body) {
        std::string piece(kPiece, '\0');
        int64_t sent = 0;
        for (;;) {
            // Never asks for more than the declared length. For 300000 bytes the requests are at
            // most 262144 and then 37856, after which `want` is 0 and the loop ends.
            const size_t want = call.length < 0 ? piece.size() : size_t(std::min<int64_t>(piece.size(), call.length - sent));
            if (want == 0) break;
            auto got = call.body->read(piece.data(), want);
            if (!got) return fail(got.error());
            // With a declared length an early end is an error, because the server would go on
            // waiting for the rest. In a chunked body it is the normal end.
            if (*got == 0) {
                if (call.length >= 0) return fail("上传内容比声明的长度短");
                break;
            }
            Status s;
            if (chunked) {
                char head[24];
                // Each chunk is its size in hexadecimal, a line break, the data and another line
                // break. A full piece of 262144 bytes starts with "40000".
                snprintf(head, sizeof head, "%zx\r\n", *got);
                s = writeAll(request.get(), head, strlen(head), ctx, progressLimit_);
                if (s) s = writeAll(request.get(), piece.data(), *got, ctx, progressLimit_);
                if (s) s = writeAll(request.get(), "\r\n", 2, ctx, progressLimit_);
            } else {
                s = writeAll(request.get(), piece.data(), *got, ctx, progressLimit_);
            }
            if (!s) return fail(s.error());
            sent += int64_t(*got);
        }
        // A chunk of size 0 and an empty line end the body. It is written after the loop only, so
        // a body that failed part way is not marked complete.
        if (chunked) {
            if (auto s = writeAll(request.get(), "0\r\n\r\n", 5, ctx, progressLimit_); !s) return fail(s.error());
        }
    }

    wait = nextWaitMs(ctx, progressLimit_);
    if (!wait) return fail(wait.error());
    WinHttpSetTimeouts(request.get(), *wait, *wait, *wait, *wait);
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return fail(transportError("接收 WebDAV 响应", GetLastError()));

    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    const std::string reason = trim(toUtf8(queryText(request.get(), WINHTTP_QUERY_STATUS_TEXT)));
    std::vector<std::string> authenticate;
    // A server may send several of these headers, one per scheme. The loop ends when none is left,
    // or when the index stops moving, which would otherwise read the same header forever.
    for (DWORD index = 0;;) {
        const DWORD before = index;
        std::wstring v = queryText(request.get(), WINHTTP_QUERY_WWW_AUTHENTICATE, &index);
        if (v.empty() || index == before) break;
        authenticate.push_back(toUtf8(v));
    }
    int64_t announced = -1;
    // An answer to HEAD may give the length of a body that is not sent, and read() would then
    // report it as cut short. So it stays -1, which turns that check off, as does a length that is
    // missing or not all digits.
    if (call.method != "HEAD") {
        const std::wstring length = queryText(request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
        if (!length.empty() && std::all_of(length.begin(), length.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
            announced = _wtoi64(length.c_str());
    }
    auto reply = std::make_unique<WinHttpReply>(std::move(connection), std::move(request), ctx, progressLimit_, announced);
    reply->status = int(status);
    // Trimmed because the reason may be empty: "404 " becomes "404".
    reply->statusText = trim(std::to_string(status) + " " + reason);
    reply->authenticate = std::move(authenticate);
    return std::unique_ptr<HttpReply>(std::move(reply));
}

}  // namespace tarvok
