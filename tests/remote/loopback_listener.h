// The listening side of the tests' own loopback servers: a socket on 127.0.0.1 at a port the
// system picks, each accepted connection served on a thread of its own, and a stop that wakes
// every connection still open and joins every thread.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvok::test {

class LoopbackListener {
public:
    // `serve` gets each accepted connection (a SOCKET), which the listener closes when it stops.
    explicit LoopbackListener(std::function<void(uintptr_t connection)> serve);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    int port() const { return port_; }

private:
    std::function<void(uintptr_t)> serve_;
    uintptr_t listener_ = ~uintptr_t(0);
    int port_ = 0;
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<uintptr_t> open_;
    std::vector<std::thread> workers_;
    bool stopping_ = false;
};

// A loopback port that was free a moment ago (for servers the tests start on the host).
int freeLoopbackPort();

}  // namespace tarvok::test
