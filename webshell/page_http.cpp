#include "webshell/page_http.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvok::webshell {

namespace {

using Clock = std::chrono::steady_clock;

std::pair<time_t, time_t> secUsec(std::chrono::microseconds d) {
    if (d.count() < 0) d = std::chrono::microseconds(0);
    return {static_cast<time_t>(d.count() / 1000000), static_cast<time_t>(d.count() % 1000000)};
}

// The connection's stream. While a request is being read, every read counts against the
// request's byte budget and waits at most until the request's deadline; once either is spent
// the stream is broken and the connection ends after its answer.
class GuardedStream final : public httplib::Stream {
public:
    GuardedStream(socket_t sock, const ConnectionLimits& limits, time_t writeSec, time_t writeUsec)
        : sock_(sock), limits_(limits), writeSec_(writeSec), writeUsec_(writeUsec) {}

    bool is_readable() const override {
        if (off_ < size_) return true;
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) return false;
        auto [s, us] = secUsec(left);
        return httplib::detail::select_read(sock_, s, us) > 0;
    }
    bool is_writable() const override {
        return httplib::detail::select_write(sock_, writeSec_, writeUsec_) > 0 && httplib::detail::is_socket_alive(sock_);
    }

    ssize_t read(char* ptr, size_t size) override {
        if (off_ < size_) {
            size_t n = std::min(size, size_ - off_);
            memcpy(ptr, buf_ + off_, n);
            off_ += n;
            return static_cast<ssize_t>(n);
        }
        if (broken_) return -1;
        if (consumed_ >= budget_ || !is_readable()) {
            broken_ = true;
            return -1;
        }
        size_t want = std::min(sizeof buf_, budget_ - consumed_);
        auto n = httplib::detail::read_socket(sock_, buf_, want, 0);
        if (n <= 0) {
            broken_ = true;
            return n;
        }
        consumed_ += static_cast<size_t>(n);
        off_ = 0;
        size_ = static_cast<size_t>(n);
        return read(ptr, size);
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        return httplib::detail::send_socket(sock_, ptr, size, 0);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        httplib::detail::get_remote_ip_and_port(sock_, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        httplib::detail::get_local_ip_and_port(sock_, ip, port);
    }
    socket_t socket() const override { return sock_; }

    // Waits for the next request to begin (or bytes of it already read).
    bool awaitRequest(std::chrono::milliseconds wait) {
        if (off_ < size_) return true;
        auto [s, us] = secUsec(wait);
        return httplib::detail::select_read(sock_, s, us) > 0;
    }
    void beginRequest() {
        deadline_ = Clock::now() + limits_.headerTime;
        consumed_ = size_ - off_;  // what was read ahead belongs to this request
        budget_ = limits_.headerBytes;
    }
    void allowBody(size_t bytes) {
        // Chunk framing adds a little to what the body itself holds.
        budget_ = consumed_ + bytes + bytes / 16 + 64 * 1024;
        auto rate = std::max<size_t>(limits_.bodyBytesPerSecond, 1);
        auto need = std::chrono::milliseconds(static_cast<int64_t>(bytes / rate * 1000 + (bytes % rate) * 1000 / rate));
        deadline_ = std::max(deadline_, Clock::now() + limits_.headerTime + need);
    }
    void markClosing() { closing_ = true; }
    bool ended() const { return broken_ || closing_; }

    // Closes the socket. After a refused body, the answer goes out first and a little of what
    // the client still sends is read and dropped, so the answer is not lost to a reset.
    void close() {
        if (closing_ && !broken_) {
            ::shutdown(sock_, SD_SEND);
            auto until = Clock::now() + limits_.lingerTime;
            size_t dropped = 0;
            char sink[4096];
            while (dropped < limits_.lingerBytes) {
                auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now());
                if (left.count() <= 0) break;
                auto [s, us] = secUsec(left);
                if (httplib::detail::select_read(sock_, s, us) <= 0) break;
                auto n = httplib::detail::read_socket(sock_, sink, sizeof sink, 0);
                if (n <= 0) break;
                dropped += static_cast<size_t>(n);
            }
        }
        httplib::detail::shutdown_socket(sock_);
        httplib::detail::close_socket(sock_);
    }

private:
    socket_t sock_;
    const ConnectionLimits& limits_;
    time_t writeSec_, writeUsec_;
    char buf_[4096];
    size_t off_ = 0, size_ = 0;
    Clock::time_point deadline_ = Clock::now();
    size_t consumed_ = 0, budget_ = 0;
    bool broken_ = false, closing_ = false;
};

thread_local GuardedStream* tCurrent = nullptr;

struct CurrentStream {
    explicit CurrentStream(GuardedStream* s) { tCurrent = s; }
    ~CurrentStream() { tCurrent = nullptr; }
};

}  // namespace

void allowRequestBody(size_t bytes) {
    if (tCurrent) tCurrent->allowBody(bytes);
}

void closeAfterResponse() {
    if (tCurrent) tCurrent->markClosing();
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    GuardedStream strm(sock, limits, write_timeout_sec_, write_timeout_usec_);
    CurrentStream current(&strm);
    bool ret = false;
    auto wait = limits.firstRequestWait;
    for (size_t count = keep_alive_max_count_; count > 0 && svr_sock_ != INVALID_SOCKET; --count) {
        if (!strm.awaitRequest(wait)) break;
        wait = limits.idleWait;
        strm.beginRequest();
        bool closed = false;
        ret = process_request(strm, count == 1, closed, nullptr);
        if (!ret || closed || strm.ended()) break;
    }
    strm.close();
    return ret;
}

// ---- the connection pool ----------------------------------------------------------------------

// Connections are tasks of the one task pool, capped at `maxThreads`; a queued connection still
// runs after shutdown() (each ends quickly once the server stops).
ConnectionPool::ConnectionPool(size_t maxThreads) : pool_(std::chrono::seconds(30), maxThreads) {}

ConnectionPool::~ConnectionPool() { shutdown(); }

void ConnectionPool::enqueue(std::function<void()> fn) { pool_.post(std::move(fn)); }

void ConnectionPool::shutdown() { pool_.drain(); }

}  // namespace tarvok::webshell
