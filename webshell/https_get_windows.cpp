/*
 * Sends one HTTP request over WinHTTP and hands the answer's body to a caller's sink piece by
 * piece. The public functions check the address first, choose a Transport (TLS, in the clear, or
 * this machine only) and pass both to sendRequest, where the network work is done. Its calls
 * block, and a single deadline taken at the start limits the waits of every stage. Failures that a
 * new attempt may get past leave through transportError, which tags them; certificate problems,
 * refused addresses and the sink's own errors are returned without that tag.
 */
#include "webshell/https_get_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>

#include "base/internet_handle_windows.h"
#include "base/text.h"

namespace tarvok::webshell {

namespace {

// The certificate problems WinHTTP reports through its secure-failure status, as words.
std::string certificateProblem(DWORD flags) {
    // Stays empty when none of the bits below is set; several set bits are joined in the order of
    // the calls, so an unknown issuer and an expired date give "颁发者不受信任、证书已过期或尚未生效".
    std::string out;
    auto add = [&](DWORD bit, const char* text) {
        if (!(flags & bit)) return;
        if (!out.empty()) out += "、";
        out += text;
    };
    add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "颁发者不受信任");
    add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "证书与主机名不符");
    add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "证书已过期或尚未生效");
    add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "证书已吊销");
    add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "证书无效");
    add(WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "安全通道错误");
    return out;
}

// The message stays as it was; the tag sits on the wrapped inner error, so callers can tell a
// transport failure without reading the text.
Error transportError(Error e) { return Error::wrap(e.message(), Error(e.message(), &errHttpsTransportTag)); }

// Must be given the code read straight after the failed call, since later system calls may
// overwrite GetLastError. A time-out reads "下载超时", another code "读取响应失败 (12030)".
Error requestError(const char* what, DWORD code) {
    // sendRequest recognises this group by the beginning of its message, so this wording and the
    // starts_with test there have to change together. Otherwise certificate failures would be
    // tagged as transport errors and be worth a retry to the caller.
    if (code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_INVALID_CA ||
        code == ERROR_WINHTTP_SECURE_CERT_CN_INVALID || code == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID ||
        code == ERROR_WINHTTP_SECURE_INVALID_CERT || code == ERROR_WINHTTP_SECURE_CERT_REVOKED)
        return Error(std::string("服务器证书校验失败 (") + std::to_string(code) + ")");
    // Kept apart from the certificate group because this code also covers a failed negotiation;
    // sendRequest tests for it by number.
    if (code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR)
        return Error(std::string("安全连接失败，证书未通过校验或加密协商失败 (") + std::to_string(code) + ")");
    // WSAETIMEDOUT: what some clients report for an answer that took too long.
    if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT) return Error(std::string(what) + "超时");
    return Error(std::string(what) + "失败 (" + std::to_string(code) + ")");
}

}  // namespace

// Defined between the two unnamed namespaces, because inside one of them it would be a different
// object from the one the header declares.
const ErrorTag errHttpsTransportTag{"https-transport"};

namespace {

bool isWebUrlOf(std::string_view url, std::string_view start, INTERNET_SCHEME scheme) {
    if (url.size() <= start.size() || !iequalsAscii(url.substr(0, start.size()), start)) return false;
    std::wstring w = toWide(url);
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof uc;
    // A length of -1 with a null pointer asks WinHttpCrackUrl to point into `w` at that part and
    // set its length; nothing is copied.
    uc.dwHostNameLength = DWORD(-1);
    uc.dwUrlPathLength = DWORD(-1);
    if (!WinHttpCrackUrl(w.c_str(), DWORD(w.size()), 0, &uc)) return false;
    return uc.nScheme == scheme && uc.dwHostNameLength > 0;
}

}  // namespace

bool isHttpsUrl(std::string_view url) { return isWebUrlOf(url, "https://", INTERNET_SCHEME_HTTPS); }
bool isHttpUrl(std::string_view url) { return isWebUrlOf(url, "http://", INTERNET_SCHEME_HTTP); }

namespace {

// How one request goes out: over TLS to any host (the updater's, the plug-in index's), in the
// clear to a server of this machine (the self-tests of the plug-in routes), or in the clear to any
// host for content the caller verifies itself (plug-in packages).
struct Transport {
    // The defaults are the strict HTTPS case, used as Transport{}. Other callers fill the fields
    // by position, so reordering them would silently change what those calls mean.
    bool secure = true;
    const char* serverWord = "更新服务器";  // who "连接…" names in the message
    bool bodyOfAnyStatus = false;           // else the body is read for 200 only
    bool thisMachine = false;               // no proxy, no redirects
};

// The body is not part of this: it has already gone through the sink by the time a Sent is
// returned.
struct Sent {
    int status = 0;
    std::string statusText;
};

// Runs the whole exchange in order: parse the address, open session, connection and request, send,
// read the head, then stream the body. The handles close themselves on each return, so an early
// exit also abandons an unread body. Callers must have checked the address, as the scheme is not
// compared with how.secure here.
Result<Sent> sendRequest(const HttpsRequest& req, const Transport& how, std::chrono::milliseconds limit, const BodySink& sink) {
    const std::string& url = req.url;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto remainingMs = [&]() -> int {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // WinHTTP takes a time-out of 0 as no limit, so a spent deadline still gives 1 ms. The
        // upper bound keeps one wait to a minute: with 300000 ms left the result is 60000, with
        // 5000 left it is 5000.
        return int(std::clamp<long long>(left.count(), 1, 60000));
    };

    std::wstring w = toWide(url);
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof uc;
    uc.dwHostNameLength = DWORD(-1);
    uc.dwUrlPathLength = DWORD(-1);
    uc.dwExtraInfoLength = DWORD(-1);
    if (!WinHttpCrackUrl(w.c_str(), DWORD(w.size()), 0, &uc)) return fail("请求地址无法解析：" + url);
    const std::wstring host(uc.lpszHostName, uc.dwHostNameLength);
    std::wstring path(uc.lpszUrlPath, uc.dwUrlPathLength);
    if (uc.lpszExtraInfo) path.append(uc.lpszExtraInfo, uc.dwExtraInfoLength);
    // A request line needs a path, even for an address that names only a host.
    if (path.empty()) path = L"/";

    // A server of this machine is never reached through a proxy.
    UniqueInternet session(WinHttpOpen(toWide(req.userAgent).c_str(),
                                       how.thisMachine ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return fail(requestError("建立网络会话", GetLastError()));
    if (how.secure) {
        // TLS 1.2 and later only.
        DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
        protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
        WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
    // Used for each of the four stages (resolve, connect, send, receive) separately, so it cannot
    // bound their sum; the body loop checks the deadline itself.
    const int t = remainingMs();
    WinHttpSetTimeouts(session.get(), t, t, t, t);
    UniqueInternet connection(WinHttpConnect(session.get(), host.c_str(), uc.nPort, 0));
    if (!connection) return fail(transportError(requestError((std::string("连接") + how.serverWord).c_str(), GetLastError())));
    UniqueInternet request(WinHttpOpenRequest(connection.get(), toWide(req.method).c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, how.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) return fail(requestError("创建请求", GetLastError()));
    // The wait for the answer's head has a time-out of its own (90 s unless set).
    DWORD answerWait = DWORD(remainingMs());
    WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &answerWait, sizeof answerWait);
    // Redirects never leave HTTPS (the certificate checks are the system's defaults, never
    // relaxed); an answer of a server of this machine is taken as it comes.
    DWORD redirect = how.thisMachine ? WINHTTP_OPTION_REDIRECT_POLICY_NEVER : WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirect, sizeof redirect);

    // Filled by the callback below with the reasons for a certificate failure, as the error code
    // alone often says only that the check failed. It stays 0 when no such failure is reported.
    DWORD secureFlags = 0;
    if (how.secure) {
        WinHttpSetStatusCallback(
            request.get(),
            [](HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
                if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info && context)
                    *reinterpret_cast<DWORD*>(context) = *static_cast<DWORD*>(info);
            },
            WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
        // A lambda passed as a plain function pointer can't capture, so the address of secureFlags
        // travels as the request's context value. secureFlags must therefore stay alive while the
        // request is being sent.
        DWORD_PTR ctx = reinterpret_cast<DWORD_PTR>(&secureFlags);
        WinHttpSetOption(request.get(), WINHTTP_OPTION_CONTEXT_VALUE, &ctx, sizeof ctx);
    }

    // WinHTTP takes all extra lines as one text separated by CRLF. With both flags, a line
    // replaces a header of the same name or is added when there is none.
    std::wstring headers;
    for (const auto& h : req.headers) headers += toWide(h) + L"\r\n";
    if (!headers.empty() &&
        !WinHttpAddRequestHeaders(request.get(), headers.c_str(), DWORD(headers.size()), WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        return fail(requestError("设置请求头", GetLastError()));
    // The cast only satisfies the parameter's type, which isn't const. The buffer belongs to
    // `req`, which outlives the blocking calls.
    void* data = req.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(req.body.data());
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, DWORD(req.body.size()), DWORD(req.body.size()), 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
        // Read before anything else, since building the message could change the thread's last
        // error.
        const DWORD code = GetLastError();
        Error e = requestError("请求", code);
        // Flags from the callback win over the code's plain message, giving for instance
        // "服务器证书校验失败 (12175)：证书已吊销". The error is untagged: asking again would not mend the
        // certificate.
        if (secureFlags) {
            return fail(Error(e.message() + "：" + certificateProblem(secureFlags)));
        }
        // A certificate or channel failure is the server's answer, not a lost connection.
        if (code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR || e.message().starts_with("服务器证书校验失败")) return fail(e);
        // What is left, such as an unreachable host, a dropped connection or a time-out, is tagged
        // as worth another attempt.
        return fail(transportError(e));
    }
    Sent sent;
    DWORD statusCode = 0, size = sizeof statusCode;
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &statusCode, &size, WINHTTP_NO_HEADER_INDEX);
    sent.status = int(statusCode);
    // Called for any status, so it has to come before the return that skips the body of answers
    // other than 200.
    if (req.headCame) req.headCame(sent.status);
    {
        wchar_t buf[256] = {};
        // Lengths are in bytes here: 512 for the buffer less 2 for a terminator. The length handed
        // back is in bytes too, hence the division below. A reason text that doesn't fit leaves
        // statusText empty.
        DWORD len = sizeof buf - sizeof(wchar_t);
        if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_TEXT, WINHTTP_HEADER_NAME_BY_INDEX, buf, &len,
                                WINHTTP_NO_HEADER_INDEX))
            sent.statusText = toUtf8(std::wstring_view(buf, len / sizeof(wchar_t)));
    }
    if (statusCode != 200 && !how.bodyOfAnyStatus) return sent;
    // 0 stands for an unknown length: the sink is told so, and the completeness check after the
    // loop is skipped.
    uint64_t announced = 0;
    {
        // Asked for as text, because the numeric form of this query is 32 bits wide and could not
        // hold a length of 4 GiB or more. The longest 64-bit number has 20 digits, so 32
        // characters suffice.
        wchar_t buf[32] = {};
        DWORD len = sizeof buf;
        if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, buf, &len,
                                WINHTTP_NO_HEADER_INDEX))
            announced = _wcstoui64(buf, nullptr, 10);
    }

    uint64_t received = 0;
    // One buffer serves all reads, so the view given to the sink holds only until the sink
    // returns; whatever it wants to keep it must copy.
    std::string piece(64 * 1024, '\0');
    for (;;) {
        // A server that sends a little at a time never trips the per-read time-out, so the overall
        // limit is enforced here before each read.
        if (std::chrono::steady_clock::now() >= deadline) return fail(transportError(requestError("下载", ERROR_WINHTTP_TIMEOUT)));
        DWORD got = 0;
        if (!WinHttpReadData(request.get(), piece.data(), DWORD(piece.size()), &got))
            return fail(transportError(requestError("读取响应", GetLastError())));
        // A successful read of zero bytes is how WinHTTP marks the end of the body.
        if (got == 0) break;
        received += got;
        // The count includes the current piece. The sink's error is passed on unchanged, so a
        // refusal by the caller isn't turned into a transport failure.
        if (auto s = sink(std::string_view(piece.data(), got), received, announced); !s) return fail(s.error());
    }
    // A connection that closes early can look like a normal end. With 1000 bytes announced and 600
    // received the result is a tagged error instead of a short body taken as whole.
    if (announced && received != announced)
        return fail(transportError(
            Error("响应不完整（收到 " + std::to_string(received) + " / " + std::to_string(announced) + " 字节）")));
    return sent;
}

// "http://127.0.0.1:PORT" followed by nothing or by a path.
bool isLoopbackHttpUrl(std::string_view url) {
    // Compared exactly, case included, so "localhost" or another spelling of the address is
    // refused.
    constexpr std::string_view kStart = "http://127.0.0.1:";
    if (url.size() <= kStart.size() || url.compare(0, kStart.size(), kStart) != 0) return false;
    size_t i = kStart.size();
    const size_t digits = i;
    while (i < url.size() && url[i] >= '0' && url[i] <= '9') ++i;
    // One to five digits are required; the value itself isn't checked against the port range.
    if (i == digits || i - digits > 5) return false;
    return i == url.size() || url[i] == '/';
}

}  // namespace

Result<int> httpsSend(const HttpsRequest& req, std::chrono::milliseconds limit, const BodySink& sink) {
    if (!isHttpsUrl(req.url)) return fail("只接受 https 地址：" + req.url);
    // A default Transport means TLS, the system's proxy settings and a body for 200 only.
    auto sent = sendRequest(req, Transport{}, limit, sink);
    if (!sent) return fail(sent.error());
    return sent->status;
}

Result<int> httpOrHttpsSend(const HttpsRequest& req, std::chrono::milliseconds limit, const BodySink& sink) {
    // Tested first, so an https address always takes the strict path and never the clear one
    // below.
    if (isHttpsUrl(req.url)) return httpsSend(req, limit, sink);
    if (!isHttpUrl(req.url)) return fail("只接受 http 或 https 地址：" + req.url);
    // The last two fields keep their defaults: proxies and redirects apply, and the sink sees the
    // body of a 200 only.
    auto sent = sendRequest(req, Transport{false, "服务器"}, limit, sink);
    if (!sent) return fail(sent.error());
    return sent->status;
}

Result<LoopbackReply> loopbackHttpSend(const HttpsRequest& req, std::chrono::milliseconds limit, size_t maxBytes) {
    if (!isLoopbackHttpUrl(req.url)) return fail("只接受本机地址 http://127.0.0.1:端口：" + req.url);
    LoopbackReply reply;
    auto sent = sendRequest(req, Transport{false, "本机服务器", true, true}, limit,
                            [&](std::string_view piece, uint64_t, uint64_t) -> Status {
                                // Tested before appending, so the body never exceeds the limit.
                                // With maxBytes 100000 and 65536 bytes held, another full piece
                                // would make 131072 and ends the transfer; the partial body is
                                // then discarded with `reply`.
                                if (reply.body.size() + piece.size() > maxBytes)
                                    return fail("响应过大（超过 " + std::to_string(maxBytes) + " 字节）");
                                reply.body.append(piece);
                                return {};
                            });
    if (!sent) return fail(sent.error());
    reply.status = sent->status;
    reply.statusText = sent->statusText;
    return reply;
}

Status httpsGet(const std::string& url, std::chrono::milliseconds limit, const BodySink& sink) {
    HttpsRequest req;
    req.url = url;
    auto status = httpsSend(req, limit, sink);
    if (!status) return fail(status.error());
    // httpsSend counts any status as a success, so other answers become errors here. The sink has
    // received nothing in that case.
    if (*status != 200) return fail("服务器返回 HTTP " + std::to_string(*status));
    return {};
}



Result<std::string> httpsGetText(const std::string& url, std::chrono::milliseconds limit, size_t maxBytes) {
    std::string body;
    // The sink returns before the next piece is read, so `body` can be captured by reference. On
    // failure the text gathered so far is dropped.
    auto s = httpsGet(url, limit, [&](std::string_view piece, uint64_t, uint64_t) -> Status {
        if (body.size() + piece.size() > maxBytes) return fail("响应过大（超过 " + std::to_string(maxBytes) + " 字节）");
        body.append(piece);
        return {};
    });
    if (!s) return fail(s.error());
    return body;
}

}  // namespace tarvok::webshell
