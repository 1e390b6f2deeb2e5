#include "tests/remote/fault_proxy.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

namespace tarvok::test {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool sendAll(SOCKET s, const char* data, size_t n) {
    while (n > 0) {
        int put = send(s, data, int(std::min<size_t>(n, 1 << 20)), 0);
        if (put <= 0) return false;
        data += put;
        n -= size_t(put);
    }
    return true;
}

// The request head (without its blank line) and whatever of the body came with it.
bool readHead(SOCKET s, std::string& head, std::string& rest) {
    std::string buf;
    char piece[16384];
    for (;;) {
        const size_t at = buf.find("\r\n\r\n");
        if (at != std::string::npos) {
            head = buf.substr(0, at);
            rest = buf.substr(at + 4);
            return true;
        }
        int got = recv(s, piece, sizeof piece, 0);
        if (got <= 0) return false;
        buf.append(piece, size_t(got));
    }
}

int64_t contentLength(const std::string& head) {
    const std::string l = lower(head);
    const size_t at = l.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::stoll(l.substr(at + 17));
}

// The head with its "Connection" header replaced by "Connection: close".
std::string closingHead(const std::string& head) {
    std::string out;
    size_t pos = 0;
    bool first = true;
    while (pos <= head.size()) {
        size_t end = head.find("\r\n", pos);
        std::string line = head.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (first || !lower(line).starts_with("connection:")) out += line + "\r\n";
        first = false;
        if (end == std::string::npos) break;
        pos = end + 2;
    }
    return out + "Connection: close\r\n\r\n";
}

}  // namespace

FaultProxy::FaultProxy(int upstreamPort)
    : upstreamPort_(upstreamPort), listener_([this](uintptr_t c) { serve(c); }) {}

FaultProxy::~FaultProxy() = default;

void FaultProxy::setRule(const FaultRule& rule) {
    std::lock_guard lock(mu_);
    rule_ = rule;
}

std::vector<std::string> FaultProxy::methods() const {
    std::lock_guard lock(mu_);
    return methods_;
}

void FaultProxy::serve(uintptr_t client) {
    SOCKET c = SOCKET(client);
    std::string head, body;
    if (!readHead(c, head, body)) return;
    const std::string method = head.substr(0, head.find(' '));
    const int64_t length = contentLength(head);

    FaultRule r;
    bool applies = false, busy = false, dropRequest = false, dropAnswer = false;
    {
        std::lock_guard lock(mu_);
        methods_.push_back(method);
        applies = rule_.method.empty() || rule_.method == method;
        if (applies) {
            r = rule_;
            if (rule_.busy > 0) {
                --rule_.busy;
                busy = true;
            } else if (rule_.dropRequestAfter >= 0) {
                dropRequest = true;
                rule_.dropRequestAfter = -1;
            } else if (rule_.dropAnswerAfter >= 0) {
                dropAnswer = true;
                rule_.dropAnswerAfter = -1;
            }
        }
    }
    if (busy) {
        // The body is taken in before the answer, as a server does.
        char piece[16384];
        while (int64_t(body.size()) < length) {
            int got = recv(c, piece, sizeof piece, 0);
            if (got <= 0) return;
            body.append(piece, size_t(got));
        }
        const std::string busyAnswer =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll(c, busyAnswer.data(), busyAnswer.size());
        ++busyAnswered_;
        shutdown(c, SD_SEND);
        return;
    }

    SOCKET up = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(u_short(upstreamPort_));
    struct Closer {
        SOCKET s;
        ~Closer() { closesocket(s); }
    } closeUp{up};
    if (connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    const std::string upHead = closingHead(head);
    if (!sendAll(up, upHead.data(), upHead.size())) return;

    // The request body, broken off when asked.
    int64_t forwarded = 0;
    auto forward = [&](const char* data, size_t n) {
        if (dropRequest && forwarded + int64_t(n) > r.dropRequestAfter) {
            sendAll(up, data, size_t(r.dropRequestAfter - forwarded));
            return false;
        }
        forwarded += int64_t(n);
        return sendAll(up, data, n);
    };
    if (!body.empty() && !forward(body.data(), body.size())) {
        ++dropped_;
        shutdown(c, SD_BOTH);
        return;
    }
    char piece[65536];
    while (forwarded < length) {
        size_t want = sizeof piece;
        if (applies && r.requestPieceDelay.count() > 0) {
            std::this_thread::sleep_for(r.requestPieceDelay);
            want = std::min(want, std::max<size_t>(r.pieceSize, 1));
        }
        int got = recv(c, piece, int(std::min<int64_t>(int64_t(want), length - forwarded)), 0);
        if (got <= 0) return;
        if (!forward(piece, size_t(got))) {
            ++dropped_;
            shutdown(c, SD_BOTH);
            return;
        }
    }

    // The answer: its head as it comes, then its body under the rule.
    std::string answer;
    size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos) {
        int got = recv(up, piece, sizeof piece, 0);
        if (got <= 0) {
            sendAll(c, answer.data(), answer.size());
            shutdown(c, SD_SEND);
            return;
        }
        answer.append(piece, size_t(got));
        headEnd = answer.find("\r\n\r\n");
    }
    if (!sendAll(c, answer.data(), headEnd + 4)) return;
    std::string pending = answer.substr(headEnd + 4);
    int64_t sentBody = 0;
    bool stalled = false;
    for (;;) {
        while (!pending.empty()) {
            size_t n = applies ? std::min(pending.size(), std::max<size_t>(r.pieceSize, 1)) : pending.size();
            if (dropAnswer && sentBody + int64_t(n) > r.dropAnswerAfter) {
                sendAll(c, pending.data(), size_t(r.dropAnswerAfter - sentBody));
                ++dropped_;
                shutdown(c, SD_BOTH);
                return;
            }
            if (applies && r.pieceDelay.count() > 0) std::this_thread::sleep_for(r.pieceDelay);
            if (applies && !stalled && r.stallAfter >= 0 && sentBody + int64_t(n) > r.stallAfter) {
                stalled = true;
                std::this_thread::sleep_for(r.stall);
            }
            if (!sendAll(c, pending.data(), n)) return;
            sentBody += int64_t(n);
            pending.erase(0, n);
        }
        int got = recv(up, piece, sizeof piece, 0);
        if (got <= 0) break;
        pending.assign(piece, size_t(got));
    }
    shutdown(c, SD_SEND);
}

}  // namespace tarvok::test
