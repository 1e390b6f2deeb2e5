#include "tests/remote/loopback_listener.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace tarvok::test {

namespace {

// The zeroed sin_port makes bind pick a free port, and getsockname reads back which one it was.
SOCKET boundLoopbackSocket(int& port) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return s;
}

}  // namespace

LoopbackListener::LoopbackListener(std::function<void(uintptr_t)> serve) : serve_(std::move(serve)) {
    SOCKET l = boundLoopbackSocket(port_);
    listen(l, 64);
    listener_ = l;
    acceptor_ = std::thread([this] {
        for (;;) {
            SOCKET c = accept(SOCKET(listener_), nullptr, nullptr);
            if (c == INVALID_SOCKET) return;
            std::lock_guard lock(mu_);
            // A connection accepted while the destructor runs is closed here, since the destructor
            // may already have gone through open_.
            if (stopping_) {
                closesocket(c);
                return;
            }
            open_.push_back(c);
            workers_.emplace_back([this, c] { serve_(c); });
        }
    });
}

LoopbackListener::~LoopbackListener() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
        // Closing wakes a worker blocked in recv on a connection the client keeps open (under
        // Wine a shutdown does not).
        for (auto s : open_) closesocket(SOCKET(s));
    }
    closesocket(SOCKET(listener_));
    // The acceptor adds to workers_, so it has to end before that list is walked.
    acceptor_.join();
    for (auto& w : workers_) w.join();
}

int freeLoopbackPort() {
    int port = 0;
    closesocket(boundLoopbackSocket(port));
    return port;
}

}  // namespace tarvok::test
