// A loopback proxy of the tests' own in front of a real server, which puts faults into the
// exchanges that pass through it: busy answers (503) in the server's place, a connection dropped
// in the middle of a request body or of an answer, and answers sent slowly or stalled. Every
// request goes upstream on a connection of its own (with "Connection: close"), and its client
// connection ends with the answer, so each rule meets whole requests.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/remote/loopback_listener.h"

namespace tarvok::test {

struct FaultRule {
    std::string method;  // the requests it applies to; empty: every request
    int busy = 0;        // answer this many of them with 503 in the server's place
    // Once: close both connections after this many bytes of the request body (an upload broken off)
    // or of the answer's body (a download broken off); negative: never.
    int64_t dropRequestAfter = -1;
    int64_t dropAnswerAfter = -1;
    // The answer's body in pieces of `pieceSize` bytes with `pieceDelay` before each; a stall of
    // `stall` once `stallAfter` bytes of it went out.
    size_t pieceSize = 16384;
    std::chrono::milliseconds pieceDelay{0};
    int64_t stallAfter = -1;
    std::chrono::milliseconds stall{0};
    // The request body taken in `pieceSize` bytes at a time with this delay before each (a slow
    // upload: the client's sending waits for the proxy).
    std::chrono::milliseconds requestPieceDelay{0};
};

class FaultProxy {
public:
    explicit FaultProxy(int upstreamPort);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
    void setRule(const FaultRule& rule);
    int busyAnswered() const { return busyAnswered_; }
    int dropped() const { return dropped_; }
    std::vector<std::string> methods() const;  // every request seen, in order

private:
    void serve(uintptr_t client);
    int upstreamPort_;
    mutable std::mutex mu_;
    FaultRule rule_;
    std::vector<std::string> methods_;
    std::atomic<int> busyAnswered_{0};
    std::atomic<int> dropped_{0};
    LoopbackListener listener_;  // last: it stops (and joins its workers) before the rest goes
};

}  // namespace tarvok::test
