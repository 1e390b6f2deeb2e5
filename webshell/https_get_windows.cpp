#include "webshell/https_get_windows.h"

#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>

#include "base/text.h"

namespace tarvok::webshell {

namespace {

struct InternetHandle {
    HINTERNET h = nullptr;
    explicit InternetHandle(HINTERNET v) : h(v) {}
    ~InternetHandle() {
        if (h) WinHttpCloseHandle(h);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    explicit operator bool() const { return h != nullptr; }
};

// The certificate problems WinHTTP reports through its secure-failure status, as words.
std::string certificateProblem(DWORD flags) {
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

Error transportError(Error e) { return Error::wrap(e.message(), Error(e.message(), &errHttpsTransportTag)); }

Error requestError(const char* what, DWORD code) {
    if (code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_INVALID_CA ||
        code == ERROR_WINHTTP_SECURE_CERT_CN_INVALID || code == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID ||
        code == ERROR_WINHTTP_SECURE_INVALID_CERT || code == ERROR_WINHTTP_SECURE_CERT_REVOKED)
        return Error(std::string("服务器证书校验失败 (") + std::to_string(code) + ")");
    if (code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR)
        return Error(std::string("安全连接失败，证书未通过校验或加密协商失败 (") + std::to_string(code) + ")");
    if (code == ERROR_WINHTTP_TIMEOUT) return Error(std::string(what) + "超时");
    return Error(std::string(what) + "失败 (" + std::to_string(code) + ")");
}

}  // namespace

const ErrorTag errHttpsTransportTag{"https-transport"};

bool isHttpsUrl(std::string_view url) {
    if (url.size() <= 8 || !iequalsAscii(url.substr(0, 8), "https://")) return false;
    std::wstring w = toWide(url);
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof uc;
    uc.dwHostNameLength = DWORD(-1);
    uc.dwUrlPathLength = DWORD(-1);
    if (!WinHttpCrackUrl(w.c_str(), DWORD(w.size()), 0, &uc)) return false;
    return uc.nScheme == INTERNET_SCHEME_HTTPS && uc.dwHostNameLength > 0;
}

Result<int> httpsSend(const HttpsRequest& req, std::chrono::milliseconds limit, const BodySink& sink) {
    const std::string& url = req.url;
    if (!isHttpsUrl(url)) return fail("只接受 https 地址：" + url);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto remainingMs = [&]() -> int {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return int(std::clamp<long long>(left.count(), 1, 60000));
    };

    std::wstring w = toWide(url);
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof uc;
    uc.dwHostNameLength = DWORD(-1);
    uc.dwUrlPathLength = DWORD(-1);
    uc.dwExtraInfoLength = DWORD(-1);
    if (!WinHttpCrackUrl(w.c_str(), DWORD(w.size()), 0, &uc)) return fail("更新地址无法解析：" + url);
    const std::wstring host(uc.lpszHostName, uc.dwHostNameLength);
    std::wstring path(uc.lpszUrlPath, uc.dwUrlPathLength);
    if (uc.lpszExtraInfo) path.append(uc.lpszExtraInfo, uc.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    InternetHandle session(WinHttpOpen(toWide(req.userAgent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return fail(requestError("建立网络会话", GetLastError()));
    // TLS 1.2 and later only.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
#ifdef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
    protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
#endif
    WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    const int t = remainingMs();
    WinHttpSetTimeouts(session.h, t, t, t, t);
    InternetHandle connection(WinHttpConnect(session.h, host.c_str(), uc.nPort, 0));
    if (!connection) return fail(transportError(requestError("连接更新服务器", GetLastError())));
    InternetHandle request(WinHttpOpenRequest(connection.h, toWide(req.method).c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                              WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!request) return fail(requestError("创建请求", GetLastError()));
    // Redirects stay on HTTPS; the certificate checks are the system's defaults, never relaxed.
    DWORD redirect = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &redirect, sizeof redirect);

    DWORD secureFlags = 0;
    WinHttpSetStatusCallback(
        request.h,
        [](HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD) {
            if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info && context)
                *reinterpret_cast<DWORD*>(context) = *static_cast<DWORD*>(info);
        },
        WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
    DWORD_PTR ctx = reinterpret_cast<DWORD_PTR>(&secureFlags);
    WinHttpSetOption(request.h, WINHTTP_OPTION_CONTEXT_VALUE, &ctx, sizeof ctx);

    std::wstring headers;
    for (const auto& h : req.headers) headers += toWide(h) + L"\r\n";
    if (!headers.empty() &&
        !WinHttpAddRequestHeaders(request.h, headers.c_str(), DWORD(headers.size()), WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        return fail(requestError("设置请求头", GetLastError()));
    void* data = req.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(req.body.data());
    if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, data, DWORD(req.body.size()), DWORD(req.body.size()), 0) ||
        !WinHttpReceiveResponse(request.h, nullptr)) {
        const DWORD code = GetLastError();
        Error e = requestError("请求", code);
        if (secureFlags) {
            return fail(Error(e.message() + "：" + certificateProblem(secureFlags)));
        }
        // A certificate or channel failure is the server's answer, not a lost connection.
        if (code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR || e.message().starts_with("服务器证书校验失败")) return fail(e);
        return fail(transportError(e));
    }
    DWORD statusCode = 0, size = sizeof statusCode;
    WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &statusCode, &size, WINHTTP_NO_HEADER_INDEX);
    if (statusCode != 200) return int(statusCode);
    uint64_t announced = 0;
    {
        wchar_t buf[32] = {};
        DWORD len = sizeof buf;
        if (WinHttpQueryHeaders(request.h, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, buf, &len,
                                WINHTTP_NO_HEADER_INDEX))
            announced = _wcstoui64(buf, nullptr, 10);
    }

    uint64_t received = 0;
    std::string piece(64 * 1024, '\0');
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) return fail(transportError(requestError("下载", ERROR_WINHTTP_TIMEOUT)));
        DWORD got = 0;
        if (!WinHttpReadData(request.h, piece.data(), DWORD(piece.size()), &got))
            return fail(transportError(requestError("读取响应", GetLastError())));
        if (got == 0) break;
        received += got;
        if (auto s = sink(std::string_view(piece.data(), got), received, announced); !s) return fail(s.error());
    }
    if (announced && received != announced)
        return fail(transportError(
            Error("响应不完整（收到 " + std::to_string(received) + " / " + std::to_string(announced) + " 字节）")));
    return int(statusCode);
}

Status httpsGet(const std::string& url, std::chrono::milliseconds limit, const BodySink& sink) {
    HttpsRequest req;
    req.url = url;
    auto status = httpsSend(req, limit, sink);
    if (!status) return fail(status.error());
    if (*status != 200) return fail("服务器返回 HTTP " + std::to_string(*status));
    return {};
}



Result<std::string> httpsGetText(const std::string& url, std::chrono::milliseconds limit, size_t maxBytes) {
    std::string body;
    auto s = httpsGet(url, limit, [&](std::string_view piece, uint64_t, uint64_t) -> Status {
        if (body.size() + piece.size() > maxBytes) return fail("响应过大（超过 " + std::to_string(maxBytes) + " 字节）");
        body.append(piece);
        return {};
    });
    if (!s) return fail(s.error());
    return body;
}

}  // namespace tarvok::webshell
