// The HTTP library's server with the connection rules of the page server: a listening backlog
// as deep as the system allows, a pool that gives every connection a thread of its own up to a
// limit (an open event stream holds one, so calls never queue behind streams), and a bounded
// time and size for reading each request, so that a slow, stalled or flooding client ends its
// own connection instead of holding a thread that the page's calls need.
//
// The only file that includes the HTTP library; include it only from the page server's own files.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstddef>
#include <memory>

// Before the library: its listening sockets take the system's deepest backlog.
#ifndef CPPHTTPLIB_LISTEN_BACKLOG
#define CPPHTTPLIB_LISTEN_BACKLOG SOMAXCONN
#endif
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunknown-pragmas"
#pragma GCC diagnostic ignored "-Wshadow"
#include <httplib.h>
#pragma GCC diagnostic pop

#include "webshell/page_server_support.h"

namespace tarvok::webshell {

struct ConnectionLimits {
    std::chrono::milliseconds firstRequestWait{5000};  // a new connection must begin its request by then
    std::chrono::milliseconds idleWait{2000};          // between two requests of a kept-alive connection
    std::chrono::milliseconds headerTime{5000};        // from a request's first byte to the end of its headers
    size_t headerBytes = 64 * 1024;                     // request line and headers together
    size_t bodyBytesPerSecond = 1024 * 1024;            // the slowest body an allowed request may send
    size_t lingerBytes = 256 * 1024;                    // read and dropped before closing on a refused body
    std::chrono::milliseconds lingerTime{1000};
};

// Runs every connection on a thread of its own, up to `maxThreads`; more connections wait
// their turn. Idle threads end after a while. shutdown() waits until every connection has ended.
class ConnectionPool final : public httplib::TaskQueue {
public:
    explicit ConnectionPool(size_t maxThreads);
    ~ConnectionPool() override;
    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

private:
    TaskPool pool_;
};

class GuardedServer final : public httplib::Server {
public:
    ConnectionLimits limits;

private:
    bool process_and_close_socket(socket_t sock) override;
};

// For the handler of the request being read on this thread (a no-op elsewhere):
// the body of `bytes` may be read, within the time its size needs at the slowest allowed rate.
void allowRequestBody(size_t bytes);
// The connection closes once this response is written (the request's body was not read).
void closeAfterResponse();

}  // namespace tarvok::webshell
