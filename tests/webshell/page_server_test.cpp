// The page server over real loopback HTTP: a real PageServer with a table of test methods,
// and a small raw Winsock HTTP client (so that every header, the Host header included, is
// exactly what the test says).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "tests/support/raw_http.h"
#include "webshell/event_stream.h"
#include "webshell/page_server.h"
#include "webshell/page_server_support.h"

using namespace tarvok;
using namespace tarvok::webshell;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct WinsockUp {
    WinsockUp() {
        WSADATA d;
        WSAStartup(MAKEWORD(2, 2), &d);
    }
} winsockUp;

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// ---- a raw HTTP/1.1 client ------------------------------------------------------------------

constexpr const char* kNoHost = "\x01no-host";

struct Reply {
    int status = 0;
    std::multimap<std::string, std::string> headers;  // lower-case names
    std::string body;
    std::string header(const std::string& name) const {
        auto it = headers.find(lower(name));
        return it == headers.end() ? std::string() : it->second;
    }
    bool has(const std::string& name) const { return headers.count(lower(name)) > 0; }
    Json json() const { return Json::parse(body, nullptr, false); }
};

SOCKET connectTo(int port) {
    SOCKET s = test::connectLoopback(port);
    if (s == INVALID_SOCKET) return s;
    DWORD timeout = 15000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    BOOL yes = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
    return s;
}

bool sendAll(SOCKET s, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        int n = send(s, data.data() + off, static_cast<int>(data.size() - off), 0);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Host defaults to "127.0.0.1:port"; a "Host" entry in `headers` replaces it (kNoHost: none at all).
std::string buildRequest(int port, const std::string& method, const std::string& target, const HeaderList& headers,
                         const std::string& body, bool keepAlive) {
    std::string req = method + " " + target + " HTTP/1.1\r\n";
    bool hostGiven = false;
    for (const auto& [k, v] : headers) {
        if (lower(k) == "host") {
            hostGiven = true;
            if (v == kNoHost) continue;
        }
        req += k + ": " + v + "\r\n";
    }
    if (!hostGiven) req += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (method == "POST" || method == "PUT" || !body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    req += "\r\n" + body;
    return req;
}

bool parseHead(const std::string& head, Reply& r) {
    auto lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    if (statusLine.rfind("HTTP/1.", 0) != 0 || statusLine.size() < 12) return false;
    r.status = std::stoi(statusLine.substr(9, 3));
    size_t pos = lineEnd + 2;
    while (pos < head.size()) {
        auto e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        pos = e + 2;
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(v.begin());
        r.headers.emplace(lower(line.substr(0, colon)), v);
    }
    return true;
}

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

Reply http(int port, const std::string& method, const std::string& target, const HeaderList& headers = {},
           const std::string& body = {}) {
    Reply r;
    SOCKET s = connectTo(port);
    if (s == INVALID_SOCKET) return r;
    sendAll(s, buildRequest(port, method, target, headers, body, false));
    std::string raw;
    char buf[8192];
    for (;;) {
        int n = recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        raw.append(buf, static_cast<size_t>(n));
    }
    closesocket(s);
    auto headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos || !parseHead(raw.substr(0, headEnd), r)) return r;
    std::string rest = raw.substr(headEnd + 4);
    r.body = lower(r.header("transfer-encoding")) == "chunked" ? dechunk(rest) : rest;
    return r;
}

// ---- a Server-Sent-Events reader ------------------------------------------------------------

struct SseEvent {
    uint64_t id = 0;
    std::string name;
    Json data;
};

class SseReader {
public:
    SseReader(int port, const std::string& target, const HeaderList& headers = {}) {
        sock_ = connectTo(port);
        if (sock_ == INVALID_SOCKET) return;
        sendAll(sock_, buildRequest(port, "GET", target, headers, "", true));
        // Read the head.
        while (raw_.find("\r\n\r\n") == std::string::npos) {
            if (!readMore(10000)) return;
        }
        auto headEnd = raw_.find("\r\n\r\n");
        parseHead(raw_.substr(0, headEnd), head_);
        raw_.erase(0, headEnd + 4);
        chunked_ = lower(head_.header("transfer-encoding")) == "chunked";
    }
    ~SseReader() { close(); }
    void close() {
        if (sock_ != INVALID_SOCKET) closesocket(sock_);
        sock_ = INVALID_SOCKET;
    }
    const Reply& head() const { return head_; }
    bool ok() const { return head_.status == 200; }

    // The next event (frames with only comments or "retry" are skipped); nullopt on timeout or end.
    std::optional<SseEvent> next(std::chrono::milliseconds timeout = 5s) {
        auto until = Clock::now() + timeout;
        for (;;) {
            decode();
            auto end = text_.find("\n\n");
            if (end != std::string::npos) {
                std::string frame = text_.substr(0, end);
                text_.erase(0, end + 2);
                SseEvent ev;
                bool hasData = false;
                size_t pos = 0;
                while (pos <= frame.size()) {
                    auto e = frame.find('\n', pos);
                    if (e == std::string::npos) e = frame.size();
                    std::string line = frame.substr(pos, e - pos);
                    pos = e + 1;
                    if (line.rfind("id: ", 0) == 0) ev.id = std::stoull(line.substr(4));
                    if (line.rfind("data: ", 0) == 0) {
                        Json j = Json::parse(line.substr(6), nullptr, false);
                        ev.name = j.value("name", "");
                        ev.data = j.contains("data") ? j["data"] : Json();
                        hasData = true;
                    }
                }
                if (hasData) return ev;
                continue;
            }
            if (ended_) return std::nullopt;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left <= 0ms || !readMore(static_cast<int>(left.count()))) return std::nullopt;
        }
    }

    // True when the server ended the stream (or the connection) within `timeout`.
    bool endsWithin(std::chrono::milliseconds timeout) {
        auto until = Clock::now() + timeout;
        while (!ended_) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (left <= 0ms) return false;
            if (!readMore(static_cast<int>(left.count())) && !ended_) return false;
            decode();
        }
        return true;
    }

private:
    bool readMore(int timeoutMs) {
        if (sock_ == INVALID_SOCKET) return false;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(sock_, &set);
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        if (select(0, &set, nullptr, nullptr, &tv) <= 0) return false;
        char buf[8192];
        int n = recv(sock_, buf, sizeof buf, 0);
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        raw_.append(buf, static_cast<size_t>(n));
        return true;
    }
    void decode() {
        if (!chunked_) {
            text_ += raw_;
            raw_.clear();
            return;
        }
        for (;;) {
            auto e = raw_.find("\r\n");
            if (e == std::string::npos) return;
            size_t n = std::stoul(raw_.substr(0, e), nullptr, 16);
            if (n == 0) {
                ended_ = true;
                raw_.clear();
                return;
            }
            if (raw_.size() < e + 2 + n + 2) return;
            text_ += raw_.substr(e + 2, n);
            raw_.erase(0, e + 2 + n + 2);
        }
    }

    SOCKET sock_ = INVALID_SOCKET;
    Reply head_;
    std::string raw_, text_;
    bool chunked_ = false;
    bool ended_ = false;
};

// ---- the server under test ------------------------------------------------------------------

// "Later" is listed but never bound.
std::vector<std::string> testNames() {
    return {"Echo", "Fail", "Add", "Slow", "Sleepy", "EmptyError", "Throws", "Nothing", "Later", "Caller"};
}

struct Concurrency {
    std::atomic<int> now{0}, most{0};
    void enter() {
        int v = ++now;
        int m = most.load();
        while (v > m && !most.compare_exchange_weak(m, v)) {
        }
    }
    void leave() { --now; }
};

// Holds the calls of a method until the test lets them through, one pass per call, so what a
// test sees while they are held never depends on how fast this machine runs.
class Turnstile {
public:
    // In a held method: waits for a pass (at most a minute, so a failed test cannot hang).
    void pass() {
        std::unique_lock lock(mu_);
        ++waiting_;
        cv_.notify_all();
        if (cv_.wait_for(lock, std::chrono::minutes(1), [&] { return passes_ > 0; })) --passes_;
        --waiting_;
    }
    void let(int n = 1) {
        {
            std::lock_guard lock(mu_);
            passes_ += n;
        }
        cv_.notify_all();
    }
    // Waits until `n` calls are held.
    bool holding(int n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, timeout, [&] { return waiting_ >= n; });
    }
    int held() {
        std::lock_guard lock(mu_);
        return waiting_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int passes_ = 0, waiting_ = 0;
};

class PageServerTest : public ::testing::Test {
protected:
    MethodTable table{"test.Svc.", testNames()};
    Concurrency slow;
    Turnstile slowGate, sleepyGate;
    std::unique_ptr<PageServer> server;
    int port = 0, pluginPort = 0;

    virtual void tune(PageServerConfig& cfg) {
        cfg.disconnectGraceMs = 800;
        cfg.inlineCallWaitMs = 5000;  // calls answer in their request (the deferred answer has its own test)
    }

    void SetUp() override {
        bindMethod(table, "Echo", [](const Json& a, const Json& b) { return Json::array({a, b}); });
        bindMethod(table, "Fail", [](std::string) -> Status { return fail("快捷键 id 不能为空"); });
        bindMethod(table, "Add", [](int a, int b) { return a + b; });
        bindMethod(table, "Slow", [this](int n) {
            slow.enter();
            slowGate.pass();
            slow.leave();
            return n;
        });
        bindMethod(table, "Sleepy", [this]() -> Result<std::string> {
            sleepyGate.pass();
            return std::string("醒了");
        });
        bindMethod(table, "EmptyError", []() -> Status { return fail(""); });
        bindMethod(table, "Throws", []() -> int { throw std::runtime_error("boom"); });
        bindMethod(table, "Nothing", [] {});
        bindMethod(table, "Caller", [] { return callingWindow() ? Json(*callingWindow()) : Json(); });

        PageServerConfig cfg;
        cfg.methods = &table;
        cfg.threads = 16;
        cfg.pageHandler = [](const HttpRequest& req, HttpResponse& res) {
            if (req.path == "/") {
                res.contentType = "text/html; charset=utf-8";
                res.body = "<!doctype html><title>Tarvok</title>";
                // A handler must not get these through.
                res.headers.push_back({"Set-Cookie", "a=b"});
                res.headers.push_back({"Access-Control-Allow-Origin", "*"});
                return true;
            }
            if (req.path == "/inspect") {
                Json j{{"method", req.method}, {"win", req.param("win")}, {"x", req.header("x-test")}, {"body", req.body}};
                res.contentType = "application/json";
                res.body = j.dump();
                return true;
            }
            return false;
        };
        cfg.pluginHandler = [](const HttpRequest& req, HttpResponse& res) {
            if (req.path.rfind("/plug/html", 0) == 0) {  // a plug-in page: its HTML is in the query
                res.contentType = "text/html; charset=utf-8";
                res.body = req.param("page");
                return true;
            }
            if (req.path.rfind("/plug/", 0) != 0) return false;
            res.contentType = "text/plain";
            res.body = "plugin:" + req.path;
            return true;
        };
        tune(cfg);
        auto started = PageServer::start(std::move(cfg));
        ASSERT_TRUE(started.has_value()) << started.error().message();
        server = std::move(*started);
        port = std::stoi(server->origin().substr(std::string("http://127.0.0.1:").size()));
        pluginPort = std::stoi(server->pluginOrigin().substr(std::string("http://127.0.0.1:").size()));
    }
    void TearDown() override { server.reset(); }

    std::string host() const { return "127.0.0.1:" + std::to_string(port); }

    static std::string tokenOf(const std::string& url) {
        auto p = url.find("t=");
        return p == std::string::npos ? std::string() : url.substr(p + 2);
    }
    Reply exchange(const std::string& token, const std::string& nonce = "") {
        Json body{{"token", token}};
        if (!nonce.empty()) body["nonce"] = nonce;
        return http(port, "POST", "/__tarvok/session", {{"Content-Type", "application/json"}}, body.dump());
    }
    // Opens a session and exchanges its token: answers the session secret.
    std::string session(uint64_t windowId, PageSessionEvents events = {}) {
        std::string url = server->openSession(windowId, "/", std::move(events));
        Reply r = exchange(tokenOf(url));
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json().value("secret", "");
    }
    // Waits until the grace of a stream ending now has run out, seen as the page of another
    // session (window 99) being reported gone: every grace that began before has run out too.
    bool graceRunsOut() {
        auto connected = std::make_shared<std::atomic<bool>>(false);
        auto gone = std::make_shared<std::atomic<bool>>(false);
        PageSessionEvents ev;
        ev.onConnected = [connected] { *connected = true; };
        ev.onDisconnected = [gone] { *gone = true; };
        std::string s = session(99, std::move(ev));
        {
            SseReader r(port, eventsTarget(s));
            if (!r.ok()) return false;
            for (int i = 0; i < 400 && !*connected; ++i) std::this_thread::sleep_for(5ms);
        }
        for (int i = 0; i < 2000 && !*gone; ++i) std::this_thread::sleep_for(5ms);
        server->closeSession(99);
        return *gone;
    }
    Reply call(const std::string& secret, uint32_t id, const Json& args, HeaderList extra = {}) {
        extra.push_back({"X-Tarvok-Secret", secret});
        extra.push_back({"Content-Type", "application/json"});
        return http(port, "POST", "/__tarvok/call/" + std::to_string(id), extra, args.dump());
    }
    Reply callName(const std::string& secret, const std::string& name, const Json& args) {
        return http(port, "POST", "/__tarvok/callname/" + name, {{"X-Tarvok-Secret", secret}}, args.dump());
    }
    std::string eventsTarget(const std::string& secret) const { return "/__tarvok/events?s=" + secret; }
};

// ---- launch address and token exchange --------------------------------------------------------

TEST_F(PageServerTest, LaunchAddressCarriesTheTokenInItsQuery) {
    EXPECT_EQ(server->origin(), "http://" + host());
    EXPECT_NE(server->pluginOrigin(), server->origin());
    std::string main = server->openSession(1, "/", {});
    std::string op = server->openSession(2, "/?win=op", {});
    ASSERT_EQ(main.rfind(server->origin() + "/?t=", 0), 0u) << main;
    ASSERT_EQ(op.rfind(server->origin() + "/?win=op&t=", 0), 0u) << op;
    std::string token = tokenOf(main);
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(tokenOf(main), tokenOf(op));
}

TEST_F(PageServerTest, TokenIsSpentByTheFirstExchange) {
    std::string url = server->openSession(1, "/", {});
    std::string token = tokenOf(url);
    Reply first = exchange(token, "n1");
    ASSERT_EQ(first.status, 200) << first.body;
    std::string secret = first.json().value("secret", "");
    EXPECT_EQ(secret.size(), 32u);
    EXPECT_NE(secret, token);

    // Anyone else with the address: refused.
    EXPECT_EQ(exchange(token).status, 403);
    EXPECT_EQ(exchange(token, "n2").status, 403);
    // The page that spent it (it knows its nonce) may repeat the exchange, e.g. after a reload.
    Reply again = exchange(token, "n1");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.json().value("secret", ""), secret);

    EXPECT_EQ(exchange("0123456789abcdef0123456789abcdef").status, 403);
    EXPECT_EQ(exchange("").status, 401);
    EXPECT_EQ(http(port, "POST", "/__tarvok/session", {}, "nonsense").status, 401);

    // A closed session's token and secret stop working.
    server->closeSession(1);
    EXPECT_EQ(exchange(token, "n1").status, 403);
    EXPECT_EQ(call(secret, table.idOf("Add"), {1, 2}).status, 403);
}

// ---- calls ------------------------------------------------------------------------------------

TEST_F(PageServerTest, CallAnswersTheResult) {
    std::string secret = session(1);
    Reply r = call(secret, table.idOf("Echo"), Json::array({Json{{"a", true}}, "二"}));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.json(), (Json{{"ok", true}, {"result", Json::array({Json{{"a", true}}, "二"})}}));
    EXPECT_EQ(call(secret, table.idOf("Add"), {2, 40}).json(), (Json{{"ok", true}, {"result", 42}}));
    EXPECT_EQ(call(secret, table.idOf("Nothing"), Json::array()).json(), (Json{{"ok", true}, {"result", nullptr}}));
    // An empty body counts as no arguments.
    EXPECT_EQ(http(port, "POST", "/__tarvok/call/" + std::to_string(table.idOf("Nothing")), {{"X-Tarvok-Secret", secret}})
                  .json()
                  .value("ok", false),
              true);
}

TEST_F(PageServerTest, CallFailsWithTheErrorsText) {
    std::string secret = session(1);
    Reply r = call(secret, table.idOf("Fail"), {"   "});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json(), (Json{{"ok", false}, {"error", "快捷键 id 不能为空"}}));
    // An empty error is no failure: the call resolves with null.
    EXPECT_EQ(call(secret, table.idOf("EmptyError"), Json::array()).json(), (Json{{"ok", true}, {"result", nullptr}}));
    // An exception in a method fails the call; it never reaches the server.
    Reply t = call(secret, table.idOf("Throws"), Json::array());
    EXPECT_EQ(t.json().value("ok", true), false);
    EXPECT_NE(t.json().value("error", "").find("boom"), std::string::npos);
    // Arguments that don't decode fail with the table's text.
    EXPECT_EQ(call(secret, table.idOf("Add"), {1}).json(), (Json{{"ok", false}, {"error", "参数个数不足"}}));
}

TEST_F(PageServerTest, UnknownIdentifierFailsTheCall) {
    std::string secret = session(1);
    Reply r = call(secret, 12345u, Json::array());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json(), (Json{{"ok", false}, {"error", "未知的方法标识：12345"}}));
    Reply bad = http(port, "POST", "/__tarvok/call/abc", {{"X-Tarvok-Secret", secret}}, "[]");
    EXPECT_EQ(bad.json(), (Json{{"ok", false}, {"error", "未知的方法标识：abc"}}));
    // Arguments that are no JSON array.
    EXPECT_EQ(http(port, "POST", "/__tarvok/call/" + std::to_string(table.idOf("Add")), {{"X-Tarvok-Secret", secret}}, "{x")
                  .json()
                  .value("error", ""),
              "调用参数不是有效的 JSON");
    EXPECT_EQ(call(secret, table.idOf("Add"), Json{{"a", 1}}).json().value("error", ""), "调用参数必须是 JSON 数组");
}

TEST_F(PageServerTest, AListedMethodNotBoundYetSaysWhichItIs) {
    std::string secret = session(1);
    EXPECT_EQ(call(secret, table.idOf("Later"), Json::array()).json(), (Json{{"ok", false}, {"error", "「Later」暂不可用"}}));
    EXPECT_EQ(callName(secret, "test.Svc.Later", Json::array()).json(), (Json{{"ok", false}, {"error", "「Later」暂不可用"}}));
}

TEST_F(PageServerTest, ACallKnowsTheWindowWhosePageMadeIt) {
    std::string one = session(7), two = session(9);
    EXPECT_EQ(call(one, table.idOf("Caller"), Json::array()).json().value("result", Json()), 7);
    EXPECT_EQ(call(two, table.idOf("Caller"), Json::array()).json().value("result", Json()), 9);
    EXPECT_FALSE(callingWindow());  // only the call's own task carries it
}

TEST_F(PageServerTest, CallByQualifiedName) {
    std::string secret = session(1);
    EXPECT_EQ(callName(secret, "test.Svc.Add", {2, 3}).json(), (Json{{"ok", true}, {"result", 5}}));
    EXPECT_EQ(callName(secret, "test.Svc.Fail", {""}).json(), (Json{{"ok", false}, {"error", "快捷键 id 不能为空"}}));
    EXPECT_EQ(callName(secret, "test.Svc.Nope", Json::array()).json(), (Json{{"ok", false}, {"error", "未知的方法：test.Svc.Nope"}}));
    EXPECT_EQ(callName(secret, "other.Svc.Add", {1, 2}).json().value("ok", true), false);
    // The name may come percent-encoded (the runtime encodes it).
    EXPECT_EQ(callName(secret, "test.Svc%2EAdd", {1, 1}).json(), (Json{{"ok", true}, {"result", 2}}));
}

TEST_F(PageServerTest, TwoSlowCallsRunAtTheSameTime) {
    std::string secret = session(1);
    Reply a, b;
    std::thread ta([&] { a = call(secret, table.idOf("Slow"), {1000}); });
    std::thread tb([&] { b = call(secret, table.idOf("Slow"), {1000}); });
    // Both get into the method while neither has ended (one after the other never would).
    EXPECT_TRUE(slowGate.holding(2));
    // A quick call is not held up by them either: it answers while both are still inside.
    Reply q = call(secret, table.idOf("Add"), {1, 1});
    EXPECT_EQ(slowGate.held(), 2);
    slowGate.let(2);
    ta.join();
    tb.join();
    EXPECT_EQ(a.json(), (Json{{"ok", true}, {"result", 1000}}));
    EXPECT_EQ(b.json(), (Json{{"ok", true}, {"result", 1000}}));
    EXPECT_EQ(q.json().value("result", 0), 2);
    EXPECT_EQ(slow.most.load(), 2);  // both were inside the method at once
}

class PageServerShortWaitTest : public PageServerTest {
    void tune(PageServerConfig& cfg) override {
        cfg.disconnectGraceMs = 800;
        cfg.inlineCallWaitMs = 100;
    }
};

TEST_F(PageServerShortWaitTest, LongCallAnswersPendingAndReportsOnTheEventStream) {
    std::string secret = session(1);
    SseReader events(port, eventsTarget(secret));
    ASSERT_TRUE(events.ok());
    Reply r = call(secret, table.idOf("Sleepy"), Json::array());
    ASSERT_EQ(r.status, 202) << r.body;
    uint64_t pendingId = r.json().value("pending", 0ull);
    ASSERT_GT(pendingId, 0u);
    std::string resultPath = "/__tarvok/result/" + std::to_string(pendingId);
    // Not done yet.
    Reply early = http(port, "POST", resultPath, {{"X-Tarvok-Secret", secret}});
    EXPECT_EQ(early.status, 202);
    // The announcement comes on the stream once the call ends.
    sleepyGate.let();
    auto ev = events.next(30s);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->name, "__tarvok:result");
    EXPECT_EQ(ev->data, (Json{{"call", pendingId}}));
    Reply done = http(port, "POST", resultPath, {{"X-Tarvok-Secret", secret}});
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.json(), (Json{{"ok", true}, {"result", "醒了"}}));
    // Fetched once only, and only by its own session.
    EXPECT_EQ(http(port, "POST", resultPath, {{"X-Tarvok-Secret", secret}}).status, 404);
    std::string other = session(2);
    Reply r2 = call(secret, table.idOf("Sleepy"), Json::array());
    ASSERT_EQ(r2.status, 202);
    sleepyGate.let();
    auto ev2 = events.next(30s);  // done
    ASSERT_TRUE(ev2);
    EXPECT_EQ(ev2->data, (Json{{"call", r2.json().value("pending", 0ull)}}));
    std::string path2 = "/__tarvok/result/" + std::to_string(r2.json().value("pending", 0ull));
    EXPECT_EQ(http(port, "POST", path2, {{"X-Tarvok-Secret", other}}).status, 404);
    EXPECT_EQ(http(port, "POST", path2, {{"X-Tarvok-Secret", secret}}).json().value("result", ""), "醒了");
    // Without the secret: refused like every call.
    EXPECT_EQ(http(port, "POST", path2).status, 401);
}

// A call's request waits for its result to answer it at once; the end of the server (the program
// quitting while a long call runs) lets that request go with a failure at once, instead of the
// server's stop waiting for it, and the server is gone while the call still runs.
class PageServerLongWaitTest : public PageServerTest {
    void tune(PageServerConfig& cfg) override {
        cfg.disconnectGraceMs = 800;
        cfg.inlineCallWaitMs = 600000;  // only the end of the server can answer the held call's request
    }
};

TEST_F(PageServerLongWaitTest, EndingTheServerLetsTheRequestOfARunningCallGo) {
    std::string secret = session(1);
    auto answered = std::async(std::launch::async, [&] { return call(secret, table.idOf("Sleepy"), Json::array()); });
    ASSERT_TRUE(sleepyGate.holding(1));
    auto ended = std::async(std::launch::async, [&] { server.reset(); });
    const bool gotAnswer = answered.wait_for(60s) == std::future_status::ready;
    const bool serverGone = ended.wait_for(60s) == std::future_status::ready;
    const int stillInside = sleepyGate.held();
    sleepyGate.let();  // the call ends in any case, so nothing of the test outlives it
    ASSERT_TRUE(gotAnswer) << "the request still waits for the call";
    EXPECT_TRUE(serverGone);
    EXPECT_EQ(stillInside, 1);  // answered while the call was still running
    Reply r = answered.get();
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.json(), (Json{{"ok", false}, {"error", "程序正在退出"}}));
}

// ---- refused requests -------------------------------------------------------------------------

TEST_F(PageServerTest, RefusedRequests) {
    std::string secret = session(1);
    std::string callPath = "/__tarvok/call/" + std::to_string(table.idOf("Add"));
    HeaderList withSecret = {{"X-Tarvok-Secret", secret}};
    auto plus = [](HeaderList h, std::pair<std::string, std::string> e) {
        h.push_back(std::move(e));
        return h;
    };
    struct Case {
        const char* what;
        std::string method, target;
        HeaderList headers;
        int status;
    };
    std::string p = std::to_string(port);
    std::vector<Case> cases = {
        {"page, right host", "GET", "/", {}, 200},
        {"Host localhost", "GET", "/", {{"Host", "localhost:" + p}}, 421},
        {"Host without port", "GET", "/", {{"Host", "127.0.0.1"}}, 421},
        {"Host of another port", "GET", "/", {{"Host", "127.0.0.1:" + std::to_string(port == 1 ? 2 : port - 1)}}, 421},
        {"Host of a rebinding name", "GET", "/", {{"Host", "evil.example:" + p}}, 421},
        {"no Host", "GET", "/", {{"Host", kNoHost}}, 421},
        {"two Hosts", "GET", "/", {{"Host", "127.0.0.1:" + p}, {"Host", "127.0.0.1:" + p}}, 421},
        {"call with wrong Host", "POST", callPath, plus(withSecret, {"Host", "localhost:" + p}), 421},
        {"foreign Origin", "GET", "/", {{"Origin", "http://evil.example"}}, 403},
        {"Origin null", "GET", "/", {{"Origin", "null"}}, 403},
        {"Origin localhost", "GET", "/", {{"Origin", "http://localhost:" + p}}, 403},
        {"Origin of the plug-in origin", "POST", callPath, plus(withSecret, {"Origin", server->pluginOrigin()}), 403},
        {"call with foreign Origin", "POST", callPath, plus(withSecret, {"Origin", "http://evil.example"}), 403},
        {"own Origin", "POST", callPath, plus(withSecret, {"Origin", server->origin()}), 200},
        {"call without secret", "POST", callPath, {}, 401},
        {"call with empty secret", "POST", callPath, {{"X-Tarvok-Secret", ""}}, 401},
        {"call with wrong secret", "POST", callPath, {{"X-Tarvok-Secret", "0123456789abcdef0123456789abcdef"}}, 403},
        {"call with secret prefix", "POST", callPath, {{"X-Tarvok-Secret", secret.substr(0, 31)}}, 403},
        {"call by name without secret", "POST", "/__tarvok/callname/test.Svc.Add", {}, 401},
        {"call as GET", "GET", callPath, withSecret, 405},
        {"events without secret", "GET", "/__tarvok/events", {}, 401},
        {"events with wrong secret", "GET", "/__tarvok/events?s=0123456789abcdef0123456789abcdef", {}, 403},
        {"OPTIONS on a call", "OPTIONS", callPath,
         {{"Origin", server->origin()}, {"Access-Control-Request-Method", "POST"}}, 405},
        {"OPTIONS on the page", "OPTIONS", "/", {}, 405},
        {"OPTIONS *", "OPTIONS", "*", {}, 405},
        {"TRACE", "TRACE", "/", {}, 405},
        {"unknown bridge path", "GET", "/__tarvok/nothing", {}, 404},
        {"unknown page file", "GET", "/nothing.js", {}, 404},
    };
    for (const auto& c : cases) {
        Reply r = http(port, c.method, c.target, c.headers, c.method == "POST" ? "[1,2]" : "");
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        for (const auto& [k, v] : r.headers) {
            EXPECT_NE(k.rfind("access-control-", 0), 0u) << c.what << " answers " << k;
            EXPECT_NE(k, "set-cookie") << c.what;
        }
    }
}

TEST_F(PageServerTest, EveryResponseCarriesTheSecurityHeaders) {
    std::string secret = session(1);
    std::vector<std::pair<const char*, Reply>> replies = {
        {"runtime", http(port, "GET", "/__tarvok/runtime.js")},
        {"page", http(port, "GET", "/")},
        {"page HEAD", http(port, "HEAD", "/")},
        {"missing file", http(port, "GET", "/missing")},
        {"call", call(secret, table.idOf("Add"), {1, 2})},
        {"unauthorised call", call("", table.idOf("Add"), {1, 2})},
        {"wrong host", http(port, "GET", "/", {{"Host", "localhost"}})},
        {"foreign origin", http(port, "GET", "/", {{"Origin", "http://evil.example"}})},
        {"options", http(port, "OPTIONS", "/")},
        {"token exchange", exchange("nope")},
    };
    SseReader events(port, eventsTarget(secret));
    replies.push_back({"event stream", events.head()});
    for (const auto& [what, r] : replies) {
        ASSERT_NE(r.status, 0) << what;
        std::string csp = r.header("content-security-policy");
        EXPECT_NE(csp.find("default-src 'self'"), std::string::npos) << what << ": " << csp;
        EXPECT_NE(csp.find("script-src 'self';"), std::string::npos) << what << ": " << csp;
        EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << what;
        EXPECT_EQ(r.headers.count("content-security-policy"), 1u) << what;
        EXPECT_EQ(r.header("x-content-type-options"), "nosniff") << what;
        EXPECT_EQ(r.header("cache-control"), "no-store") << what;
        for (const auto& [k, v] : r.headers) {
            EXPECT_NE(k.rfind("access-control-", 0), 0u) << what << " answers " << k;
            EXPECT_NE(k, "set-cookie") << what;
        }
    }
    EXPECT_EQ(events.head().header("content-type").rfind("text/event-stream", 0), 0u);
}

TEST_F(PageServerTest, ServesTheRuntimeAndHandsEverythingElseToThePageHandler) {
    Reply js = http(port, "GET", "/__tarvok/runtime.js");
    EXPECT_EQ(js.status, 200);
    EXPECT_EQ(js.header("content-type"), "text/javascript; charset=utf-8");
    EXPECT_NE(js.body.find("window.tarvok"), std::string::npos);
    EXPECT_EQ(http(port, "POST", "/__tarvok/runtime.js").status, 405);

    Reply page = http(port, "POST", "/inspect?win=op&t=x", {{"X-Test", "值"}}, "body");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.json(), (Json{{"method", "POST"}, {"win", "op"}, {"x", "值"}, {"body", "body"}}));
    // The plug-in routes live on the other origin only.
    EXPECT_EQ(http(port, "GET", "/plug/a").status, 404);
}

// Every page of the plug-in origin that the browser shows (in a plug-in's window or frame) gets the
// guard that keeps the browser's own commands off the window as its first script, as the main
// origin's pages get it with the runtime; an HTML file that a plug-in page fetches, and the
// plug-in's other answers, go as they are.
TEST_F(PageServerTest, PluginPagesGetTheBrowserCommandGuardFirst) {
    const std::string tag = "<script src=\"/__tarvok/keys.js\"></script>";
    struct Case {
        std::string page, served;
    };
    const Case cases[] = {
        {"<!DOCTYPE html><title>t</title>", "<!DOCTYPE html>" + tag + "<title>t</title>"},
        {"\n  <!doctype html>\n<p>x", "\n  <!doctype html>" + tag + "\n<p>x"},
        {"<p>no doctype</p>", tag + "<p>no doctype</p>"},
        {"\xEF\xBB\xBF<!doctype html><p>", "\xEF\xBB\xBF<!doctype html>" + tag + "<p>"},
        {"", tag},
    };
    for (const auto& c : cases) {
        std::string query;
        for (unsigned char ch : c.page) query += fmt::format("%{:02X}", ch);
        Reply r = http(pluginPort, "GET", "/plug/html?page=" + query, {{"Sec-Fetch-Dest", "iframe"}});
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, c.served) << c.page;
        EXPECT_EQ(http(pluginPort, "GET", "/plug/html?page=" + query, {{"Sec-Fetch-Dest", "empty"}}).body, c.page);
    }
    EXPECT_EQ(http(pluginPort, "GET", "/plug/html?page=%3Cp%3E", {{"Sec-Fetch-Dest", "document"}}).body, tag + "<p>");
    Reply keys = http(pluginPort, "GET", "/__tarvok/keys.js");
    EXPECT_EQ(keys.status, 200);
    EXPECT_EQ(keys.header("content-type"), "text/javascript; charset=utf-8");
    EXPECT_NE(keys.body.find("function browserCommandKey"), std::string::npos);
    // The main origin's runtime starts with the same guard.
    EXPECT_EQ(http(port, "GET", "/__tarvok/runtime.js").body.rfind(keys.body, 0), 0u);
}

TEST_F(PageServerTest, PluginOriginServesOnlyThePluginRoutes) {
    std::string p = std::to_string(pluginPort);
    Reply r = http(pluginPort, "GET", "/plug/a");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "plugin:/plug/a");
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(r.header("cache-control"), "no-store");
    EXPECT_NE(r.header("content-security-policy").find("frame-ancestors 'self' " + server->origin()), std::string::npos);
    EXPECT_EQ(http(pluginPort, "GET", "/").status, 404);
    EXPECT_EQ(http(pluginPort, "GET", "/__tarvok/runtime.js").status, 404);
    std::string secret = session(1);
    EXPECT_EQ(http(pluginPort, "POST", "/__tarvok/call/" + std::to_string(table.idOf("Add")), {{"X-Tarvok-Secret", secret}}, "[1,2]")
                  .status,
              404);
    EXPECT_EQ(http(pluginPort, "GET", "/plug/a", {{"Host", host()}}).status, 421);
    EXPECT_EQ(http(pluginPort, "GET", "/plug/a", {{"Origin", server->origin()}}).status, 403);
    EXPECT_EQ(http(pluginPort, "GET", "/plug/a", {{"Origin", server->pluginOrigin()}}).status, 200);
    EXPECT_EQ(http(pluginPort, "OPTIONS", "/plug/a").status, 405);
}

// ---- events -----------------------------------------------------------------------------------

TEST_F(PageServerTest, EventsReachEveryOpenWindow) {
    std::string s1 = session(1), s2 = session(2);
    SseReader a(port, eventsTarget(s1)), b(port, eventsTarget(s2));
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    server->emit("dirChanged", Json{{"dir", "C:\\temp"}});
    server->emit("mainWindowShown", nullptr);
    for (auto* r : {&a, &b}) {
        auto e1 = r->next();
        ASSERT_TRUE(e1);
        EXPECT_EQ(e1->name, "dirChanged");
        EXPECT_EQ(e1->data, (Json{{"dir", "C:\\temp"}}));
        auto e2 = r->next();
        ASSERT_TRUE(e2);
        EXPECT_EQ(e2->name, "mainWindowShown");
        EXPECT_TRUE(e2->data.is_null());
        EXPECT_GT(e2->id, e1->id);
    }
}

TEST_F(PageServerTest, EventsFromOneThreadArriveInOrder) {
    std::string s = session(1);
    SseReader r(port, eventsTarget(s));
    ASSERT_TRUE(r.ok());
    const int n = 1000;  // more than the replay buffer holds: a live reader still loses none
    for (int i = 0; i < n; ++i) server->emit("dirSizeItem", Json{{"i", i}});
    for (int i = 0; i < n; ++i) {
        auto e = r.next();
        ASSERT_TRUE(e) << i;
        ASSERT_EQ(e->data.value("i", -1), i);
    }
}

TEST_F(PageServerTest, ReplayWithLastEventId) {
    std::string s = session(1);
    // Events sent before the page first connected reach its first stream.
    server->emit("early", 1);
    uint64_t third = 0;
    {
        SseReader r(port, eventsTarget(s));
        ASSERT_TRUE(r.ok());
        auto e0 = r.next();
        ASSERT_TRUE(e0);
        EXPECT_EQ(e0->name, "early");
        for (int i = 1; i <= 3; ++i) server->emit("n", i);
        for (int i = 1; i <= 3; ++i) {
            auto e = r.next();
            ASSERT_TRUE(e);
            EXPECT_EQ(e->data, i);
            third = e->id;
        }
    }
    // While no stream is open.
    server->emit("n", 4);
    server->emit("n", 5);
    {
        SseReader r(port, eventsTarget(s), {{"Last-Event-ID", std::to_string(third)}});
        ASSERT_TRUE(r.ok());
        auto e4 = r.next();
        auto e5 = r.next();
        ASSERT_TRUE(e4 && e5);
        EXPECT_EQ(e4->data, 4);
        EXPECT_EQ(e5->data, 5);
        EXPECT_EQ(e4->id, third + 1);
        EXPECT_EQ(e5->id, third + 2);
        EXPECT_FALSE(r.next(300ms));
    }
    // The same by query parameter (a new EventSource can't set the header).
    {
        SseReader r(port, eventsTarget(s) + "&last=" + std::to_string(third + 1));
        auto e5 = r.next();
        ASSERT_TRUE(e5);
        EXPECT_EQ(e5->data, 5);
        EXPECT_FALSE(r.next(300ms));
    }
    // A later stream that doesn't say where it was starts from now.
    {
        SseReader r(port, eventsTarget(s));
        EXPECT_FALSE(r.next(300ms));
        server->emit("n", 6);
        auto e6 = r.next();
        ASSERT_TRUE(e6);
        EXPECT_EQ(e6->data, 6);
    }
}

TEST_F(PageServerTest, SurfaceCommandsGoToTheirWindowOnly) {
    std::string s1 = session(1), s2 = session(2);
    SseReader a(port, eventsTarget(s1)), b(port, eventsTarget(s2));
    server->sendSurfaceCommand(1, Json{{"op", "resize"}, {"width", 640}, {"height", 480}});
    server->sendSurfaceCommand(1, Json{{"op", "move"}, {"x", 10}, {"y", 20}});
    server->sendSurfaceCommand(3, Json{{"op", "close"}});  // no such window: dropped
    server->emit("after", nullptr);
    auto r1 = a.next(), r2 = a.next(), r3 = a.next();
    ASSERT_TRUE(r1 && r2 && r3);
    EXPECT_EQ(r1->name, "__tarvok:surface");
    EXPECT_EQ(r1->data, (Json{{"op", "resize"}, {"width", 640}, {"height", 480}}));
    EXPECT_EQ(r2->data, (Json{{"op", "move"}, {"x", 10}, {"y", 20}}));
    EXPECT_EQ(r3->name, "after");
    auto only = b.next();
    ASSERT_TRUE(only);
    EXPECT_EQ(only->name, "after");
}

TEST_F(PageServerTest, ConnectedAndDisconnectedFollowThePagesStream) {
    std::atomic<int> connected{0}, disconnected{0};
    PageSessionEvents ev;
    ev.onConnected = [&] { ++connected; };
    ev.onDisconnected = [&] { ++disconnected; };
    std::string s = session(1, ev);
    EXPECT_EQ(connected.load(), 0);
    auto a = std::make_unique<SseReader>(port, eventsTarget(s));
    ASSERT_TRUE(a->ok());
    for (int i = 0; i < 40 && connected.load() == 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(connected.load(), 1);
    // A reload: the stream goes and comes back at once; nothing is reported.
    a.reset();
    std::this_thread::sleep_for(50ms);
    auto b = std::make_unique<SseReader>(port, eventsTarget(s));
    ASSERT_TRUE(b->ok());
    ASSERT_TRUE(graceRunsOut());
    EXPECT_EQ(connected.load(), 1);
    EXPECT_EQ(disconnected.load(), 0);
    // The page goes away.
    b.reset();
    for (int i = 0; i < 60 && disconnected.load() == 0; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(disconnected.load(), 1);
    EXPECT_EQ(connected.load(), 1);
}

TEST_F(PageServerTest, APageComingBackAfterItWasReportedGoneIsReportedAgain) {
    std::atomic<int> connected{0}, disconnected{0};
    PageSessionEvents ev;
    ev.onConnected = [&] { ++connected; };
    ev.onDisconnected = [&] { ++disconnected; };
    std::string s = session(1, ev);
    for (int round = 1; round <= 2; ++round) {
        {
            SseReader r(port, eventsTarget(s));
            ASSERT_TRUE(r.ok());
            for (int i = 0; i < 40 && connected.load() < round; ++i) std::this_thread::sleep_for(50ms);
        }
        for (int i = 0; i < 60 && disconnected.load() < round; ++i) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(connected.load(), round);
        EXPECT_EQ(disconnected.load(), round);
    }
}

TEST_F(PageServerTest, ACallbackMayEndTheServer) {
    // The window shell may quit on "page closed": ending the server from the callback must not hang.
    std::atomic<bool> ended{false};
    PageSessionEvents ev;
    ev.onDisconnected = [&] {
        server.reset();
        ended = true;
    };
    std::string s = session(1, ev);
    {
        SseReader r(port, eventsTarget(s));
        ASSERT_TRUE(r.ok());
    }
    for (int i = 0; i < 200 && !ended.load(); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(ended.load());
    EXPECT_EQ(connectTo(port), INVALID_SOCKET);
}

TEST_F(PageServerTest, ClosingTheSessionEndsItsStreamAndSecret) {
    std::atomic<int> disconnected{0};
    PageSessionEvents ev;
    ev.onDisconnected = [&] { ++disconnected; };
    std::string s = session(7, ev);
    SseReader r(port, eventsTarget(s));
    ASSERT_TRUE(r.ok());
    server->closeSession(7);
    EXPECT_TRUE(r.endsWithin(3s));
    EXPECT_EQ(call(s, table.idOf("Add"), {1, 2}).status, 403);
    EXPECT_EQ(SseReader(port, eventsTarget(s)).head().status, 403);
    ASSERT_TRUE(graceRunsOut());
    EXPECT_EQ(disconnected.load(), 0);  // the shell closed it itself
}

TEST_F(PageServerTest, ReopeningAWindowsSessionReplacesTheOldOne) {
    std::string oldSecret = session(1);
    std::string newSecret = session(1);
    EXPECT_NE(oldSecret, newSecret);
    EXPECT_EQ(call(oldSecret, table.idOf("Add"), {1, 2}).status, 403);
    EXPECT_EQ(call(newSecret, table.idOf("Add"), {1, 2}).json().value("result", 0), 3);
}

// ---- many, large, slow and idle clients -------------------------------------------------------

// Starts `n` clients together, each connecting and sending `request` at once; answers the replies.
std::vector<Reply> burst(int port, size_t n, const std::string& request) {
    std::vector<Reply> replies(n);
    std::atomic<size_t> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> clients;
    for (size_t i = 0; i < n; ++i) {
        clients.emplace_back([&, i] {
            ++ready;
            while (!go) std::this_thread::yield();
            SOCKET s = connectTo(port);
            if (s == INVALID_SOCKET) return;
            if (sendAll(s, request)) {
                std::string raw;
                char buf[4096];
                for (int got; (got = recv(s, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<size_t>(got));
                auto headEnd = raw.find("\r\n\r\n");
                if (headEnd != std::string::npos && parseHead(raw.substr(0, headEnd), replies[i]))
                    replies[i].body = raw.substr(headEnd + 4);
            }
            closesocket(s);
        });
    }
    while (ready < n) std::this_thread::yield();
    go = true;
    for (auto& t : clients) t.join();
    return replies;
}

// The program's own pool and limits, with a short time for reading a request.
class PageServerLoadTest : public PageServerTest {
protected:
    void tune(PageServerConfig& cfg) override {
        PageServerTest::tune(cfg);
        cfg.threads = PageServerConfig{}.threads;
        cfg.callBodyLimit = size_t(1) << 20;
        cfg.requestHeaderMs = 1000;
    }
};

// The same, with the program's own time for a request's head: a hundred client threads on a loaded
// machine may each wait a while between connecting and sending, which is no slow client.
class PageServerBurstTest : public PageServerLoadTest {
    void tune(PageServerConfig& cfg) override {
        PageServerLoadTest::tune(cfg);
        cfg.requestHeaderMs = PageServerConfig{}.requestHeaderMs * 12;
    }
};

TEST_F(PageServerBurstTest, AHundredCallsAtOnceAreAllAnsweredWhileStreamsAreOpen) {
    std::string secret = session(1);
    // Open event streams hold their connections for as long as they live.
    std::vector<std::unique_ptr<SseReader>> streams;
    for (uint64_t w = 2; w < 12; ++w) {
        streams.push_back(std::make_unique<SseReader>(port, eventsTarget(session(w))));
        ASSERT_TRUE(streams.back()->ok());
    }
    std::string request = buildRequest(port, "POST", "/__tarvok/call/" + std::to_string(table.idOf("Add")),
                                       {{"X-Tarvok-Secret", secret}}, "[40,2]", false);
    auto start = Clock::now();
    auto replies = burst(port, 100, request);
    size_t answered = 0;
    for (const auto& r : replies) answered += r.status == 200 && r.json() == Json{{"ok", true}, {"result", 42}};
    EXPECT_EQ(answered, 100u);
    EXPECT_LT(Clock::now() - start, 60s);  // only a hang comes near this
}

// Reads everything the server sends until it closes; answers the reply in it.
Reply readReply(SOCKET s) {
    Reply r;
    std::string raw;
    char buf[4096];
    for (int got; (got = recv(s, buf, sizeof buf, 0)) > 0;) raw.append(buf, static_cast<size_t>(got));
    auto headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos || !parseHead(raw.substr(0, headEnd), r)) return r;
    std::string rest = raw.substr(headEnd + 4);
    r.body = lower(r.header("transfer-encoding")) == "chunked" ? dechunk(rest) : rest;
    return r;
}

// Writes the head of a chunked request, then 64 KiB chunks until the server stops taking them
// or `most` bytes are out (then the last chunk); answers what was sent and the reply.
struct ChunkedPush {
    size_t sent = 0;
    Reply reply;
};
ChunkedPush pushChunked(int port, const std::string& target, const HeaderList& headers, size_t most) {
    ChunkedPush out;
    SOCKET s = connectTo(port);
    if (s == INVALID_SOCKET) return out;
    std::string head = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
    sendAll(s, head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
    std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    std::thread writer([&] {
        while (out.sent < most) {
            if (!sendAll(s, chunk)) return;
            out.sent += chunk.size();
        }
        sendAll(s, "0\r\n\r\n");
    });
    out.reply = readReply(s);
    shutdown(s, SD_BOTH);  // ends a writer the server left blocked
    writer.join();
    closesocket(s);
    return out;
}

TEST_F(PageServerLoadTest, EveryBodyHasALimitAndABodyBeyondItIsNotReadOn) {
    std::string url = server->openSession(1, "/", {});
    std::string secret = session(2);
    std::string callPath = "/__tarvok/call/" + std::to_string(table.idOf("Echo"));
    constexpr size_t kFar = size_t(1) << 30;  // what the client would push if the server read on
    // The token exchange (no secret needed), a page file, the plug-in origin, and a call whose
    // secret is valid but whose body is beyond the call limit.
    struct Case {
        const char* what;
        int port;
        std::string target;
        HeaderList headers;
    };
    std::vector<Case> cases = {
        {"token exchange", port, "/__tarvok/session", {{"Content-Type", "application/json"}}},
        {"page file", port, "/inspect", {}},
        {"plug-in route", pluginPort, "/plug/x", {}},
        {"call with its secret", port, callPath, {{"X-Tarvok-Secret", secret}}},
    };
    for (const auto& c : cases) {
        ChunkedPush p = pushChunked(c.port, c.target, c.headers, kFar);
        EXPECT_EQ(p.reply.status, 413) << c.what;
        // Reading stopped near the limit: the rest of what got out sits in the socket buffers.
        EXPECT_LT(p.sent, size_t(64) << 20) << c.what;
    }
    // A declared length beyond the limit is refused before anything is read.
    SOCKET s = connectTo(port);
    sendAll(s, "POST /__tarvok/session HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 1300000000\r\n\r\n{\"token\":");
    EXPECT_EQ(readReply(s).status, 413);
    closesocket(s);
    // Within its limit a chunked body is read as any other.
    s = connectTo(port);
    sendAll(s, "POST " + callPath + " HTTP/1.1\r\nHost: " + host() + "\r\nX-Tarvok-Secret: " + secret +
                   "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n4\r\n[\"a\"\r\n5\r\n,\"b\"]\r\n0\r\n\r\n");
    EXPECT_EQ(readReply(s).json(), (Json{{"ok", true}, {"result", Json::array({"a", "b"})}}));
    closesocket(s);
    // The token was never spent, and the server serves on.
    Reply ok = exchange(tokenOf(url));
    EXPECT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(call(secret, table.idOf("Add"), {1, 2}).json(), (Json{{"ok", true}, {"result", 3}}));
}

TEST_F(PageServerLoadTest, SlowAndIdleClientsCannotTakeTheCallsAway) {
    std::string secret = session(1);
    // 40 clients trickle a header one byte at a time and never finish; 30 connect and say nothing.
    constexpr size_t kSlow = 40, kIdle = 30;
    std::string partial = "POST /__tarvok/call/" + std::to_string(table.idOf("Add")) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(port) + "\r\nX-Tarvok-Secret: " + secret + "\r\nX-Padding: " + std::string(4000, 'p');
    std::vector<SOCKET> slow, idle;
    for (size_t i = 0; i < kSlow; ++i) slow.push_back(connectTo(port));
    for (size_t i = 0; i < kIdle; ++i) idle.push_back(connectTo(port));
    std::atomic<bool> stop{false};
    std::atomic<size_t> refused{0};
    std::thread trickle([&] {
        std::vector<bool> gone(kSlow, false);
        for (size_t pos = 0; pos < partial.size() && !stop; ++pos) {
            for (size_t i = 0; i < kSlow; ++i) {
                if (gone[i]) continue;
                if (send(slow[i], &partial[pos], 1, 0) != 1) {
                    gone[i] = true;
                    ++refused;
                }
            }
            std::this_thread::sleep_for(100ms);  // the pace of a slow client, well inside any read timeout
        }
    });
    // A real call is answered while they hang on.
    auto start = Clock::now();
    Reply r = call(secret, table.idOf("Add"), {20, 22});
    EXPECT_EQ(r.json(), (Json{{"ok", true}, {"result", 42}}));
    EXPECT_LT(Clock::now() - start, 10s);  // only a hang comes near this

    // The server ends every one of them itself (the reads would wait 15 s before giving up).
    auto endedByServer = [](SOCKET s) {
        char buf[4096];
        int got;
        while ((got = recv(s, buf, sizeof buf, 0)) > 0) {
        }
        return got == 0 || WSAGetLastError() != WSAETIMEDOUT;
    };
    size_t ended = 0;
    for (SOCKET s : idle) ended += endedByServer(s);
    for (SOCKET s : slow) ended += endedByServer(s);
    EXPECT_EQ(ended, kSlow + kIdle);
    stop = true;
    trickle.join();
    for (SOCKET s : idle) closesocket(s);
    for (SOCKET s : slow) closesocket(s);
    EXPECT_EQ(call(secret, table.idOf("Add"), {1, 1}).json(), (Json{{"ok", true}, {"result", 2}}));
}

// Sends `raw` on a connection of its own and reads until the server closes it.
std::string exchangeRaw(int port, const std::string& raw) {
    SOCKET s = connectTo(port);
    if (s == INVALID_SOCKET) return {};
    sendAll(s, raw);
    std::string got;
    char buf[4096];
    for (int n; (n = recv(s, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
    closesocket(s);
    return got;
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(PageServerTest, BodiesFramedTwoWaysOrOddlyAreRefusedBeforeAnythingIsRead) {
    std::string secret = session(1);
    std::string head = "POST /__tarvok/call/" + std::to_string(table.idOf("Add")) + " HTTP/1.1\r\nHost: " + host() +
                       "\r\nX-Tarvok-Secret: " + secret + "\r\n";
    const std::string body = "[1,2]";  // 5 bytes
    const std::string chunked = "5\r\n" + body + "\r\n0\r\n\r\n";
    // Behind every request another one that a server reading the body the other way would serve.
    const std::string smuggled = "GET /inspect HTTP/1.1\r\nHost: " + host() + "\r\nX-Test: smuggled\r\n\r\n";
    struct Case {
        const char* what;
        std::string fields, payload;
        int status;
    };
    const Case cases[] = {
        {"chunked and a length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", chunked, 400},
        {"a length and chunked", "Content-Length: 40\r\nTransfer-Encoding: chunked\r\n", chunked, 400},
        {"chunked twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunked, 400},
        {"chunked listed twice", "Transfer-Encoding: chunked, chunked\r\n", chunked, 400},
        {"a coding before chunked", "Transfer-Encoding: gzip, chunked\r\n", chunked, 400},
        {"identity", "Transfer-Encoding: identity\r\nContent-Length: 5\r\n", body, 400},
        {"an unknown coding", "Transfer-Encoding: xchunked\r\n", chunked, 400},
        {"an empty coding", "Transfer-Encoding:\r\n", chunked, 400},
        {"blank before the colon", "Transfer-Encoding : chunked\r\n", chunked, 400},
        {"a folded coding", "X-A: 1\r\n chunked\r\nTransfer-Encoding: chunked\r\n", chunked, 400},
        {"two equal lengths", "Content-Length: 5\r\nContent-Length: 5\r\n", body, 400},
        {"two lengths", "Content-Length: 5\r\nContent-Length: 6\r\n", body, 400},
        {"a list of lengths", "Content-Length: 5, 5\r\n", body, 400},
        {"a negative length", "Content-Length: -1\r\n", body, 400},
        {"a signed length", "Content-Length: +5\r\n", body, 400},
        {"a hex length", "Content-Length: 0x5\r\n", body, 400},
        {"an empty length", "Content-Length:\r\n", body, 400},
        {"a length past 64 bits", "Content-Length: 184467440737095516160\r\n", body, 400},
        {"a chunk size that is no number", "Transfer-Encoding: chunked\r\n", "zz\r\n" + body + "\r\n0\r\n\r\n", 400},
        {"a chunk size past 64 bits", "Transfer-Encoding: chunked\r\n", "1000000000000000005\r\n" + body + "\r\n0\r\n\r\n", 400},
        {"chunk data longer than its size", "Transfer-Encoding: chunked\r\n", "4\r\n" + body + "\r\n0\r\n\r\n", 400},
        // What is allowed, for comparison.
        {"chunked in capitals", "Transfer-Encoding: Chunked\r\n", chunked, 200},
        {"chunked with an extension", "Transfer-Encoding: chunked\r\n", "5;x=y\r\n" + body + "\r\n0\r\n\r\n", 200},
        {"one length", "Content-Length: 5\r\n", body, 200},
    };
    for (const auto& c : cases) {
        std::string got = exchangeRaw(port, head + c.fields + "\r\n" + c.payload + smuggled);
        Reply r;
        auto headEnd = got.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos) << c.what << ": no answer";
        ASSERT_TRUE(parseHead(got.substr(0, headEnd), r)) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        if (c.status == 400) {
            // The connection ends with the refusal: nothing behind it is served.
            EXPECT_EQ(countOf(got, "HTTP/1.1 "), 1u) << c.what;
            EXPECT_EQ(got.find("smuggled"), std::string::npos) << c.what;
            EXPECT_EQ(r.header("connection"), "close") << c.what;
        } else {
            EXPECT_NE(got.find(R"({"ok":true,"result":3})"), std::string::npos) << c.what;
        }
    }
    // HTTP/1.0 knows no chunks.
    std::string old = "POST /inspect HTTP/1.0\r\nHost: " + host() + "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked;
    EXPECT_EQ(exchangeRaw(port, old).substr(0, 12), "HTTP/1.1 400");
    EXPECT_EQ(call(secret, table.idOf("Add"), {1, 2}).json().value("result", 0), 3);
}

TEST_F(PageServerLoadTest, ConnectionsThatSendNothingHoldNoWorker) {
    // More silent connections than the server has workers, kept open for far longer than a call.
    server.reset();
    PageServerConfig cfg;
    cfg.methods = &table;
    cfg.threads = 16;
    cfg.requestHeaderMs = 60000;  // the silent ones are not ended by their deadline during the test
    auto started = PageServer::start(std::move(cfg));
    ASSERT_TRUE(started) << started.error().message();
    server = std::move(*started);
    port = std::stoi(server->origin().substr(std::string("http://127.0.0.1:").size()));
    std::string secret = session(1);

    std::vector<SOCKET> idle;
    for (int i = 0; i < 300; ++i) {
        SOCKET s = connectTo(port);
        ASSERT_NE(s, INVALID_SOCKET) << i;
        idle.push_back(s);
    }
    // Calls are answered while every silent connection is still open: none had to give way.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(call(secret, table.idOf("Add"), {i, 1}).json().value("result", -1), i + 1);
    size_t open = 0;
    for (SOCKET s : idle) {
        WSAPOLLFD p{s, POLLRDNORM, 0};
        open += WSAPoll(&p, 1, 0) == 0;  // readable would mean the server closed it
    }
    EXPECT_EQ(open, idle.size());
    for (SOCKET s : idle) closesocket(s);
}

TEST_F(PageServerLoadTest, BodiesOfAllConnectionsTogetherStayWithinTheBudget) {
    server.reset();
    // Methods with the limits of their arguments, as the program's list gives them.
    static const ParamSpec echoParams[] = {{"a", size_t(64) << 20}, {"b", 0}};
    static const ParamSpec smallParams[] = {{"x", 4096}};
    static const MethodSpec specs[] = {{"Echo", echoParams, 2}, {"Small", smallParams, 1}, {"Add", nullptr, 0}};
    MethodTable limited("test.Svc.", specs, std::size(specs));
    bindMethod(limited, "Echo", [](const Json& a, const Json& b) { return Json::array({a, b}); });
    bindMethod(limited, "Small", [](std::string x) { return x; });
    bindMethod(limited, "Add", [](int a, int b) { return a + b; });
    PageServerConfig cfg;
    cfg.methods = &limited;
    cfg.callBodyLimit = size_t(8) << 20;
    cfg.bodyBudget = size_t(8) << 20;
    cfg.inlineCallWaitMs = 60000;  // the call answers in its request
    auto started = PageServer::start(std::move(cfg));
    ASSERT_TRUE(started) << started.error().message();
    server = std::move(*started);
    port = std::stoi(server->origin().substr(std::string("http://127.0.0.1:").size()));
    std::string secret = session(1);
    std::string callPath = "/__tarvok/call/" + std::to_string(table.idOf("Echo"));

    // A client that declared a body of 5 MiB and is sending it holds that much of the budget
    // (the server's "100 Continue" says it began to read); a second one of 5 MiB is refused at
    // once, before its body is read, and is taken again once the first is done.
    const size_t big = size_t(5) << 20;
    const std::string args = "[\"" + std::string(big - 6, 'x') + "\",1]";
    ASSERT_EQ(args.size(), big);
    auto headOf = [&](size_t length) {
        return "POST " + callPath + " HTTP/1.1\r\nHost: " + host() + "\r\nX-Tarvok-Secret: " + secret +
               "\r\nExpect: 100-continue\r\nConnection: close\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    auto awaitContinue = [](SOCKET s) {
        std::string got;
        char c;
        while (got.find("\r\n\r\n") == std::string::npos && recv(s, &c, 1, 0) == 1) got += c;
        return got;
    };
    SOCKET first = connectTo(port);
    sendAll(first, headOf(big));
    EXPECT_EQ(awaitContinue(first).substr(0, 12), "HTTP/1.1 100");
    SOCKET second = connectTo(port);
    sendAll(second, headOf(big));
    Reply busy = readReply(second);
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.json().value("error", ""), "服务器正忙，请稍后重试");
    closesocket(second);
    sendAll(first, args);
    Reply done = readReply(first);
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(done.json()["result"][1], 1);
    closesocket(first);
    second = connectTo(port);
    sendAll(second, headOf(big));
    EXPECT_EQ(awaitContinue(second).substr(0, 12), "HTTP/1.1 100");
    sendAll(second, args);
    EXPECT_EQ(readReply(second).status, 200);
    closesocket(second);

    // A method whose arguments are small takes no large body: refused on its declared length.
    SOCKET s = connectTo(port);
    sendAll(s, "POST /__tarvok/call/" + std::to_string(limited.idOf("Small")) + " HTTP/1.1\r\nHost: " + host() +
                   "\r\nX-Tarvok-Secret: " + secret + "\r\nContent-Length: 3000000\r\n\r\n[\"");
    EXPECT_EQ(readReply(s).status, 413);
    closesocket(s);
    // Everything was given back: calls go on as before.
    EXPECT_EQ(call(secret, limited.idOf("Small"), {"x"}).json().value("result", ""), "x");
    EXPECT_EQ(call(secret, limited.idOf("Add"), {1, 2}).json().value("result", 0), 3);
    server.reset();  // before `limited` goes
}

TEST(PageServerStart, RefusesAConfigWithoutMethods) {
    auto r = PageServer::start(PageServerConfig{});
    EXPECT_FALSE(r.has_value());
}

TEST(PageServerSupport, SecretsComparisonAndAddresses) {
    auto a = randomHex128(), b = randomHex128();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(constantTimeEqual(*a, *a));
    EXPECT_FALSE(constantTimeEqual(*a, *b));
    EXPECT_FALSE(constantTimeEqual(a->substr(0, 31), *a));
    EXPECT_FALSE(constantTimeEqual(*a + "0", *a));
    EXPECT_FALSE(constantTimeEqual("", ""));
    EXPECT_EQ(withQueryParam("http://h", "/", "t", "v"), "http://h/?t=v");
    EXPECT_EQ(withQueryParam("http://h", "/?win=op", "t", "v"), "http://h/?win=op&t=v");
    EXPECT_EQ(withQueryParam("http://h", "/?", "t", "v"), "http://h/?t=v");
    EXPECT_EQ(withQueryParam("http://h", "/p?a=1#frag", "t", "v"), "http://h/p?a=1&t=v#frag");
    EXPECT_EQ(withQueryParam("http://h", "", "t", "v"), "http://h/?t=v");
    EXPECT_EQ(parseU32("4294967295"), 4294967295u);
    EXPECT_FALSE(parseU32("4294967296"));
    EXPECT_FALSE(parseU32("-1"));
    EXPECT_FALSE(parseU32(""));
}

TEST(TaskPoolWarmWorkers, StartWithThePoolAndOutliveTheIdleTimeTheOthersEndAfter) {
    using namespace std::chrono_literals;
    TaskPool pool(20ms, 8, 2);
    EXPECT_EQ(pool.threads(), 2u) << "the warm workers are there before any task";

    // Five tasks that only end once all five run: the warm two and three started for them.
    std::mutex mu;
    std::condition_variable cv;
    int running = 0;
    bool release = false;
    for (int i = 0; i < 5; ++i) {
        pool.post([&] {
            std::unique_lock lock(mu);
            ++running;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        });
    }
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return running == 5; })) << running;
        release = true;
        cv.notify_all();
    }
    auto until = std::chrono::steady_clock::now() + 10s;
    while (pool.threads() > 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(pool.threads(), 2u) << "the three started for the load end after their idle time";
    std::this_thread::sleep_for(200ms);  // ten idle times
    EXPECT_EQ(pool.threads(), 2u) << "the warm ones stay";

    std::promise<void> ran;
    pool.post([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(pool.threads(), 2u) << "a task after the pause takes a warm worker";
    pool.drain();
    EXPECT_EQ(pool.threads(), 0u);
}

TEST(EventStreamBuffer, KeepsAFewForReplayAndEverythingUnreadForLiveReaders) {
    EventStreamBuffer buf(4, 100);
    for (int i = 1; i <= 10; ++i) buf.push(std::to_string(i));
    std::string out;
    uint64_t late = buf.openReader(0);  // only the newest four are still there
    EXPECT_EQ(buf.next(late, out, 0ms), EventStreamBuffer::Wait::Frames);
    EXPECT_EQ(out, "id: 7\ndata: 7\n\nid: 8\ndata: 8\n\nid: 9\ndata: 9\n\nid: 10\ndata: 10\n\n");
    for (int i = 11; i <= 30; ++i) buf.push(std::to_string(i));  // the reader hasn't read these: kept
    out.clear();
    EXPECT_EQ(buf.next(late, out, 0ms), EventStreamBuffer::Wait::Frames);
    EXPECT_EQ(out.find("id: 11\n"), 0u);
    EXPECT_NE(out.find("id: 30\n"), std::string::npos);
    out.clear();
    EXPECT_EQ(buf.next(late, out, 20ms), EventStreamBuffer::Wait::Timeout);
    buf.closeReader(late);
    buf.close();
    EXPECT_EQ(buf.push("x"), 0u);
    uint64_t r = buf.openReader(buf.lastId());
    EXPECT_EQ(buf.next(r, out, 20ms), EventStreamBuffer::Wait::Closed);
    EXPECT_EQ(eventDataLine("a\"b", "{\"x\":1}"), "{\"name\":\"a\\\"b\",\"data\":{\"x\":1}}");
    EXPECT_EQ(eventDataLine("e", ""), "{\"name\":\"e\",\"data\":null}");
}

}  // namespace
