/*
 * Each accepted socket is handed to serve, which takes requests one by one out of a buffer kept
 * for that connection, records them under mu_ and sends back the raw text the answer callback
 * returns. Bytes read past the end of one request stay in the buffer, so a keep-alive connection
 * goes on from there. A request is recorded before its answer is made, so requests() already shows
 * it while the callback runs. The dav functions at the end build XML text that such an answer can
 * carry as its body.
 */
#include "tests/remote/script_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

namespace tarvok::test {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Reads until `buf` holds `marker` (true) or the peer closes (false).
bool fill(SOCKET s, std::string& buf, size_t need) {
    char piece[16384];
    // need is the total wanted in buf, not the number of further bytes: with 10 bytes buffered and
    // need 12 it reads on until 12 or more are there.
    while (buf.size() < need) {
        int got = recv(s, piece, sizeof piece, 0);
        if (got <= 0) return false;
        buf.append(piece, size_t(got));
    }
    return true;
}

bool fillUntil(SOCKET s, std::string& buf, const std::string& marker, size_t from, size_t& at) {
    char piece[16384];
    for (;;) {
        // The search begins again at from after each read, so a marker split between two reads is
        // still found.
        at = buf.find(marker, from);
        if (at != std::string::npos) return true;
        int got = recv(s, piece, sizeof piece, 0);
        if (got <= 0) return false;
        buf.append(piece, size_t(got));
    }
}

}  // namespace

ScriptServer::ScriptServer(Answer answer)
    : answer_(std::move(answer)), listener_([this](uintptr_t c) { serve(c); }) {}

ScriptServer::~ScriptServer() = default;

std::vector<SeenRequest> ScriptServer::requests() const {
    std::lock_guard lock(mu_);
    return seen_;
}

std::string ScriptServer::reply(int status, const std::string& reason, const std::string& body,
                                const std::vector<std::string>& headers) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    // Each entry is a whole header line such as "Location: /x", without its line end.
    for (const auto& h : headers) out += h + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return out;
}

void ScriptServer::serve(uintptr_t sock) {
    SOCKET s = SOCKET(sock);
    std::string buf;
    for (;;) {
        size_t headEnd = 0;
        if (!fillUntil(s, buf, "\r\n\r\n", 0, headEnd)) return;
        SeenRequest r;
        std::string head = buf.substr(0, headEnd);
        buf.erase(0, headEnd + 4);
        size_t lineEnd = head.find("\r\n");
        std::string first = head.substr(0, lineEnd);
        // "GET /a b HTTP/1.1" is cut at its first and its last space, which gives method "GET" and
        // target "/a b".
        r.method = first.substr(0, first.find(' '));
        r.target = first.substr(first.find(' ') + 1);
        r.target = r.target.substr(0, r.target.rfind(' '));
        while (lineEnd != std::string::npos) {
            size_t next = head.find("\r\n", lineEnd + 2);
            std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
            lineEnd = next;
            size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            // A value of blanks alone gives npos here, which erases it whole.
            value.erase(0, value.find_first_not_of(' '));
            r.headers[lower(line.substr(0, colon))] = value;
        }
        if (lower(r.header("transfer-encoding")) == "chunked") {
            for (;;) {
                size_t at = 0;
                if (!fillUntil(s, buf, "\r\n", 0, at)) return;
                size_t n = std::stoul(buf.substr(0, at), nullptr, 16);
                buf.erase(0, at + 2);
                // The 2 extra bytes are the line end after the chunk's data; for the closing chunk
                // of size 0 they are the final blank line, which must be taken out before the next
                // request is read.
                if (!fill(s, buf, n + 2)) return;
                r.body += buf.substr(0, n);
                buf.erase(0, n + 2);
                if (n == 0) break;
            }
        } else if (auto len = r.header("content-length"); !len.empty()) {
            size_t n = std::stoul(len);
            if (!fill(s, buf, n)) return;
            r.body = buf.substr(0, n);
            buf.erase(0, n);
        }
        int index;
        {
            // The index counts requests over all connections. The lock ends before answer_ runs,
            // so the callback may call requests() without a deadlock.
            std::lock_guard lock(mu_);
            index = int(seen_.size());
            seen_.push_back(r);
        }
        std::string out = answer_(r, index);
        if (out.empty()) {  // the script drops the connection
            shutdown(s, SD_BOTH);
            return;
        }
        size_t sent = 0;
        while (sent < out.size()) {
            // send may take just part of the text, so the loop goes on from sent.
            int n = send(s, out.data() + sent, int(out.size() - sent), 0);
            if (n <= 0) return;
            sent += size_t(n);
        }
    }
}

std::string davMultistatus(const std::string& responses) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">" + responses +
           "</D:multistatus>";
}

std::string davResponse(const std::string& href, bool dir, const std::string& size, const std::string& mtime) {
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:resourcetype>" +
           (dir ? "<D:collection/>" : "") + "</D:resourcetype><D:getlastmodified>" + mtime +
           "</D:getlastmodified>" + (size.empty() ? "" : "<D:getcontentlength>" + size + "</D:getcontentlength>") +
           "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

}  // namespace tarvok::test
