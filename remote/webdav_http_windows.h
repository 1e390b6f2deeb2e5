// The HTTP layer of the WebDAV client, over WinHTTP: one session per client (WinHTTP keeps its
// connections for reuse), one request at a time per call, bodies streamed in pieces both ways.
// It follows no redirect (a redirect answer goes back to the caller, so no header of ours ever
// reaches another host), sends no default credentials, and limits every wait for progress
// (connecting, each piece sent, each piece received) rather than the whole exchange; the
// caller's deadline and cancel signal are checked between pieces.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/fileop_state.h"  // CancelToken, errOpCanceled

namespace tarvok {

// The caller's limits of one WebDAV operation; either may be absent.
struct WebDavContext {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    CancelToken cancel;
};

extern const ErrorTag errWebDavTimeoutTag;  // a wait for progress or the caller's deadline ran out

// A request body that the client may have to send again (after a challenge or a busy answer).
class WebDavBody {
public:
    virtual ~WebDavBody() = default;
    // Up to `n` bytes into `buf`; 0 at the end.
    virtual Result<size_t> read(char* buf, size_t n) = 0;
    virtual bool canRewind() const = 0;
    virtual Status rewind() = 0;
};
// A body held in memory.
std::unique_ptr<WebDavBody> webdavTextBody(std::string bytes);
// A body read from a local file (opened for reading, shared with other readers).
Result<std::unique_ptr<WebDavBody>> webdavFileBody(const std::string& path);

struct HttpHeader {
    std::string name, value;
};

struct HttpCall {
    std::string method;
    std::string url;  // absolute and percent-encoded
    std::vector<HttpHeader> headers;
    WebDavBody* body = nullptr;  // none: an empty body
    int64_t length = -1;         // the body's length; negative: sent chunked
};

// An answer whose body has not been read yet; destroying it closes the request.
class HttpReply {
public:
    virtual ~HttpReply() = default;
    int status = 0;
    std::string statusText;                 // "404 Not Found": the code and the reason phrase
    std::vector<std::string> authenticate;  // every WWW-Authenticate header, in order
    virtual Result<size_t> read(char* buf, size_t n) = 0;  // 0 at the end
    Result<std::string> readAll();
};

class HttpSession {
public:
    // `progressLimit`: the longest wait for any one piece of progress.
    explicit HttpSession(std::chrono::milliseconds progressLimit);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Sends the request with its body and reads the answer's head. Transport failures (connection,
    // TLS, a wait that runs out, cancellation) are errors; every status is an answer.
    Result<std::unique_ptr<HttpReply>> send(const HttpCall& call, const WebDavContext& ctx);

private:
    void* session_ = nullptr;  // the WinHTTP session, closed by the destructor (WinHTTP's header stays out of this one)
    std::chrono::milliseconds progressLimit_;
};

}  // namespace tarvok
