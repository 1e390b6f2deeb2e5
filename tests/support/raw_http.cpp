/*
 * Sends one hand-built HTTP/1.1 request over a fresh loopback socket and takes the answer apart.
 * rawHttp connects through connectLoopback, writes the request and reads until the connection
 * ends, which the "Connection: close" it sends asks the server for. The collected text is then
 * split into status, headers and body, and a chunked body is joined by dechunk. When the
 * connection fails or no complete head arrives, the caller gets the default RawReply, so status 0
 * means there was no usable answer.
 */
#include "tests/support/raw_http.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace tarvok::test {

namespace {

struct WinsockUp {
    WinsockUp() {
        WSADATA d;
        WSAStartup(MAKEWORD(2, 2), &d);
    }
};

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Follows the chunk sizes instead of searching the data for line ends. For
// "4\r\nWiki\r\n0\r\n\r\n" the first size line ends at 1, n is 4, the data starts at 3 and the
// next size line at 9, where the zero stops the loop.
std::string dechunk(const std::string& raw) {
    std::string out;
    size_t pos = 0;
    while (pos < raw.size()) {
        auto e = raw.find("\r\n", pos);
        if (e == std::string::npos) break;
        size_t n = std::stoul(raw.substr(pos, e - pos), nullptr, 16);
        if (n == 0) break;
        out += raw.substr(e + 2, n);
        pos = e + 2 + n + 2;
    }
    return out;
}

}  // namespace

SOCKET connectLoopback(int port) {
    // Being a function-local static, it starts Winsock once, before the first socket call, also
    // when several threads connect at the same time.
    static WinsockUp up;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return s;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

int originPort(const std::string& origin) {
    const size_t colon = origin.rfind(':');
    return colon == std::string::npos ? 0 : std::stoi(origin.substr(colon + 1));
}

RawReply rawHttp(int port, const std::string& method, const std::string& target, const RawHeaders& headers,
                 const std::string& body) {
    RawReply r;
    SOCKET s = connectLoopback(port);
    if (s == INVALID_SOCKET) return r;
    DWORD timeout = 60000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    std::string req = method + " " + target + " HTTP/1.1\r\n";
    bool hostGiven = false;
    for (const auto& [k, v] : headers) {
        hostGiven = hostGiven || lower(k) == "host";
        req += k + ": " + v + "\r\n";
    }
    if (!hostGiven) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // A POST without a body still announces length 0, so the server doesn't wait for one.
    if (method == "POST" || !body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "Connection: close\r\n\r\n" + body;
    size_t off = 0;
    while (off < req.size()) {
        // send may take less than it was offered, so the rest is sent from the new offset.
        int n = send(s, req.data() + off, static_cast<int>(req.size() - off), 0);
        if (n <= 0) break;
        off += size_t(n);
    }
    std::string raw;
    std::vector<char> buf(1 << 16);
    for (;;) {
        int n = recv(s, buf.data(), int(buf.size()), 0);
        // 0 is the server's close, a negative value an error or 60 seconds of silence; what came
        // until then is still parsed.
        if (n <= 0) break;
        raw.append(buf.data(), size_t(n));
    }
    closesocket(s);
    auto headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos) return r;
    const std::string head = raw.substr(0, headEnd);
    if (head.rfind("HTTP/1.", 0) != 0 || head.size() < 12) return r;
    // In "HTTP/1.1 200 OK" the status digits stand at offsets 9 to 11, hence the minimum length of
    // 12 checked before.
    r.status = std::stoi(head.substr(9, 3));
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos < head.size()) {
        // pos stands on the line end before the next header and is moved past it; the last header
        // has no line end in head, so e becomes npos and ends the loop.
        pos += 2;
        auto e = head.find("\r\n", pos);
        std::string line = head.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        if (auto colon = line.find(':'); colon != std::string::npos) {
            std::string v = line.substr(colon + 1);
            while (!v.empty() && v.front() == ' ') v.erase(v.begin());
            r.headers.emplace(lower(line.substr(0, colon)), v);
        }
        pos = e;
    }
    std::string rest = raw.substr(headEnd + 4);
    r.body = lower(r.header("transfer-encoding")) == "chunked" ? dechunk(rest) : rest;
    return r;
}

}  // namespace tarvok::test
