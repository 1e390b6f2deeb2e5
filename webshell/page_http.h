// The page server's own small HTTP/1.1 server on a loopback socket.
//
// Why our own: the page's port is open to every program of the machine, so the server must keep
// working while hostile clients hold connections. A connection that has not yet sent a whole
// request head holds no worker thread: one waiter thread watches every such connection (new ones
// and kept-alive ones between requests) with WSAPoll, gathers their head bytes as they come, ends
// those that miss their deadline, and hands a connection to a worker only once its request head
// is complete. Workers (a bounded pool) read the body within a time its size allows, run the
// handler and write the answer; a kept-alive connection then goes back to the waiter.
//
// What it speaks: request line, header fields, bodies framed by one Content-Length or by
// "Transfer-Encoding: chunked" (any other framing, or both at once, is refused with 400 before
// anything is read), fixed-length answers, and streamed answers in chunks (the event streams).
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tarvok::webshell {

struct ConnectionLimits {
    std::chrono::milliseconds firstRequestWait{5000};  // a new connection must send its request head by then
    // Between two requests of a kept-alive connection. A browser keeps a used connection for
    // minutes; one the server ended under it makes the first request after a pause open a new one
    // (accepting and setting up a socket are several system round trips each under Wine). Idle
    // connections hold no worker, and the oldest give way to new ones beyond maxWaiting.
    std::chrono::milliseconds idleWait{60000};
    std::chrono::milliseconds headerTime{5000};        // from a request's first byte to the end of its head
    size_t headerBytes = 64 * 1024;                     // request line and header fields together
    size_t bodyBytesPerSecond = 1024 * 1024;            // the slowest body an allowed request may send
    size_t lingerBytes = 4 << 20;                       // read and dropped (within lingerTime) before closing on a refused body,
                                                        // so the client reads the answer before a reset could end it
    std::chrono::milliseconds lingerTime{1000};
    std::chrono::milliseconds writeTime{10000};         // one write of an answer
    size_t maxWaiting = 4096;                           // connections without a request; the oldest go first
    size_t workers = 256;                               // requests served at once; more wait their turn
    size_t warmWorkers = 4;                             // of them, ready from the start and never ended for idleness
};

// One request as it came: names of header fields as sent, looked up without regard to case.
struct WireRequest {
    std::string method, target, version;
    std::string path;                                 // the target's path, percent-decoded
    std::multimap<std::string, std::string> params;   // the decoded query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string remote;  // the client's address and port, "127.0.0.1:54321"

    std::string header(std::string_view name) const;  // the first field of that name ("" when none)
    size_t headerCount(std::string_view name) const;
    bool hasHeader(std::string_view name) const { return headerCount(name) > 0; }
    std::string param(const std::string& key) const;
    bool hasParam(const std::string& key) const { return params.count(key) > 0; }
};

// The body of the request being served, read only when the handler asks for it.
class BodyReader {
public:
    enum class Framing { None, Length, Chunked };
    enum class Outcome { Done, TooLarge, Broken };
    virtual ~BodyReader() = default;
    virtual Framing framing() const = 0;
    virtual uint64_t declaredLength() const = 0;  // for Framing::Length
    // Hands the body to `sink` piece by piece. Stops with TooLarge as soon as more than `limit`
    // bytes have come (nothing beyond is read), with Broken when the framing is bad, the client
    // stops or the time its size allows is over, or when `sink` answers false.
    virtual Outcome read(size_t limit, const std::function<bool(const char*, size_t)>& sink) = 0;
};

// Where a streamed answer writes its pieces.
class StreamSink {
public:
    virtual ~StreamSink() = default;
    virtual bool write(const char* data, size_t size) = 0;  // false: the client has gone
    virtual void done() = 0;                                // the answer is complete
    virtual bool clientAlive() = 0;                          // false once the client has closed
};

struct WireResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string contentType;
    std::string body;
    // An answer to HEAD made without its body: the length the body of the GET has, sent as the
    // answer's Content-Length (else the length of `body`).
    std::optional<uint64_t> headLength;
    bool close = false;  // the connection ends after this answer
    // A streamed answer (chunked): called again and again until it answers false (abandoned)
    // or calls done(); `streamEnded` runs once afterwards, whatever happened.
    std::function<bool(StreamSink&)> stream;
    std::function<void()> streamEnded;

    void setHeader(const std::string& name, const std::string& value);  // replaces a field of that name
    void setContent(std::string content, std::string type) {
        body = std::move(content);
        contentType = std::move(type);
    }
};

using WireHandler = std::function<void(const WireRequest&, BodyReader&, WireResponse&)>;

// Whether `c` may stand in a token: a method, a field name, either part of a media type.
bool isTokenChar(unsigned char c);

// The loopback servers answer only requests that name them by the one address they serve: a
// single Host field exactly `host` ("127.0.0.1:PORT"). Anything else, as from a page of another
// name that resolves to this machine, gets 421 (set in `res`, answer true).
bool refuseMisdirected(const WireRequest& req, const std::string& host, WireResponse& res);

class HttpListener {
public:
    // Binds 127.0.0.1 exclusively and starts serving: on `preferredPort` when it is given and
    // free, else on a port the system chooses. `keepAlive` is held by every worker while it
    // serves (the state the handler uses).
    static Result<std::unique_ptr<HttpListener>> start(WireHandler handler, ConnectionLimits limits,
                                                       std::shared_ptr<void> keepAlive, int preferredPort = 0);
    ~HttpListener();
    int port() const;
    // Stops taking connections, ends the waiting ones and waits (a few seconds at most) for the
    // requests being served to end. Safe to call more than once.
    void stop();

    struct State;

private:
    explicit HttpListener(std::shared_ptr<State> st) : st_(std::move(st)) {}
    std::shared_ptr<State> st_;
};

}  // namespace tarvok::webshell
