// The loopback page server (see page_server.h for the rules it keeps).
//
// Wire protocol of the main origin (all under /__tarvok/, everything else is a page file):
//   GET  /__tarvok/runtime.js             the page runtime (no secret needed; it holds none)
//   POST /__tarvok/session                {"token","nonce"} -> {"ok":true,"secret"}; the token is then spent.
//                                         The same nonce may repeat the exchange (a page reloaded while
//                                         its first exchange was under way); anyone else is refused.
//   POST /__tarvok/call/<id>              body: JSON array of arguments; header X-Tarvok-Secret
//   POST /__tarvok/callname/<qualified>   the same, by qualified binding name
//        -> 200 {"ok":true,"result":...} | {"ok":false,"error":"text"}
//        -> 202 {"pending":N} when the call is still running after a short wait: the connection is
//           released (a browser has six per origin, event streams hold some), the result is announced
//           on the session's event stream as "__tarvok:result" {"call":N} and fetched with
//   POST /__tarvok/result/<N>             -> the outcome as above, or 202 {"pending":N} again
//   GET  /__tarvok/events?s=<secret>[&last=<id>]   Server-Sent Events of the window (Last-Event-ID
//                                         honoured, header or the "last" parameter)
// Reserved events: "__tarvok:surface" (a page-surface command), "__tarvok:result" (see above).
#include "webshell/page_server.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "webshell/event_stream.h"
#include "webshell/page_http.h"
#include "webshell/page_runtime.h"
#include "webshell/page_server_support.h"

namespace tarvok::webshell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSecretHeader = "X-Tarvok-Secret";
constexpr std::string_view kBridge = "/__tarvok/";
constexpr int kMaxStreamsPerSession = 4;
constexpr auto kStreamPoll = std::chrono::milliseconds(250);
constexpr auto kHeartbeat = std::chrono::seconds(10);
constexpr std::string_view kKeyGuardPath = "/__tarvok/keys.js";


std::string dumpJson(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string unavailableText(const std::string& name) { return "「" + name + "」暂不可用"; }

std::string okOutcome(const Json& result) { return "{\"ok\":true,\"result\":" + dumpJson(result) + "}"; }
std::string failOutcome(const std::string& text) {
    return dumpJson(Json{{"ok", false}, {"error", text}});
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}
bool istartsWith(std::string_view s, std::string_view p) { return s.size() >= p.size() && iequals(s.substr(0, p.size()), p); }

// Whether the browser shows the answer as a page (in a window or a frame): a plug-in's own fetch of
// an HTML file, or a download of one, gets its bytes as they are.
bool showsAsPage(const WireRequest& req, const WireResponse& res) {
    const std::string dest = req.header("Sec-Fetch-Dest");
    if (!iequals(dest, "iframe") && !iequals(dest, "document")) return false;
    for (const auto& [k, v] : res.headers) {
        if (iequals(k, "content-disposition") && istartsWith(v, "attachment")) return false;
    }
    return true;
}

// A plug-in page with the browser-command guard as its first script: right after a leading
// doctype (before it, the page would lose its standards mode), else at the very start. A page in
// UTF-16 is left as it is. The page's own policy may still refuse the script; then only its keys
// go as the plug-in chose.
std::string withKeyGuard(std::string html) {
    size_t at = html.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    if (html.starts_with("\xFF\xFE") || html.starts_with("\xFE\xFF")) return html;
    size_t first = html.find_first_not_of(" \t\r\n", at);
    if (first != std::string::npos && html.size() - first >= 9 && iequals(std::string_view(html).substr(first, 9), "<!doctype")) {
        const size_t end = html.find('>', first);
        if (end != std::string::npos) at = end + 1;
    }
    html.insert(at, "<script src=\"" + std::string(kKeyGuardPath) + "\"></script>");
    return html;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// One page call: the task fills it in; the connection that started it waits a little for it.
struct CallState {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool serverEnding = false;  // the server stops: its request waits no longer
    std::string outcome;  // the JSON text sent to the page
    std::weak_ptr<struct Session> deferredTo;  // set when the result goes out later
    uint64_t callId = 0;
};

struct Session {
    uint64_t windowId = 0;
    std::string token;
    std::string tokenNonce;  // bound by the exchange that spent the token
    bool tokenSpent = false;
    std::string secret;
    PageSessionEvents events;
    EventStreamBuffer stream;

    // Under Core::mu.
    int streams = 0;
    bool everConnected = false;
    bool connected = false;
    std::optional<Clock::time_point> disconnectAt;
    std::atomic<bool> closed{false};  // written under Core::mu; read without it by the notice task

    // onConnected / onDisconnected, in the order they happened, run one at a time on a task of
    // their own (never on a server thread: a callback may well end the server). Under `notifyMu`.
    std::mutex notifyMu;
    std::deque<std::function<void()>> notices;
    bool notifying = false;

    // Results of calls that outlived their request.
    std::mutex resultsMu;
    std::unordered_map<uint64_t, std::shared_ptr<CallState>> pending;
    uint64_t nextCallId = 0;
};

class Core {
public:
    explicit Core(PageServerConfig config) : cfg(std::move(config)) {}

    PageServerConfig cfg;
    std::unique_ptr<HttpListener> main;
    std::unique_ptr<HttpListener> plugin;
    // Bytes of request bodies being read or held now, by every connection together.
    std::mutex budgetMu;
    size_t bodiesHeld = 0;
    int port = 0, pluginPort = 0;
    std::string origin, pluginOrigin, host, pluginHost;
    std::string csp, pluginCsp;
    std::chrono::milliseconds inlineWait{1000};
    std::chrono::milliseconds grace{3000};
    std::unique_ptr<TaskPool> calls;

    std::mutex mu;
    std::condition_variable houseCv;
    bool stopping = false;
    std::map<uint64_t, std::shared_ptr<Session>> sessions;  // by window id
    std::thread housekeeper;
    // The calls whose requests wait for their result now; the end of the server lets them go, so
    // that its stop (which waits for the requests being served) doesn't wait out a long call.
    std::mutex waitingMu;
    bool callsEnded = false;
    std::set<std::shared_ptr<CallState>> waitingCalls;

    void dispatch(const WireRequest& req, BodyReader& body, WireResponse& res, bool pluginSide);
    size_t callBodyLimitOf(std::string_view path);
    void housekeep();
    void shutdown();

    bool isStopping() {
        std::lock_guard lock(mu);
        return stopping;
    }
    std::shared_ptr<Session> sessionBySecret(std::string_view secret);

    // Routing.
    bool screen(const WireRequest& req, WireResponse& res, bool pluginSide);
    void receive(const WireRequest& req, WireResponse& res, BodyReader& reader, bool pluginSide);
    void route(const WireRequest& req, std::string& body, WireResponse& res);
    void routePlugin(const WireRequest& req, const std::string& body, WireResponse& res);
    void secureHeaders(WireResponse& res, bool pluginSide);

    void serveScript(const WireRequest& req, WireResponse& res, std::string_view js);
    void exchangeToken(const WireRequest& req, const std::string& body, WireResponse& res);
    void serveCall(std::string& body, WireResponse& res, const std::shared_ptr<Session>& s,
                   const MethodHandler* handler, const std::string& unknownText);
    void serveResult(const WireRequest& req, WireResponse& res, const std::shared_ptr<Session>& s,
                     std::string_view idText);
    void serveEvents(const WireRequest& req, WireResponse& res);
    void streamEnded(const std::shared_ptr<Session>& s);
    void notify(const std::shared_ptr<Session>& s, const std::function<void()>& callback);
};

void sendJson(WireResponse& res, int status, const std::string& json) {
    res.status = status;
    res.setContent(json, "application/json; charset=utf-8");
}

void refuse(WireResponse& res, int status, const std::string& text, bool json) {
    res.status = status;
    if (json)
        res.setContent(failOutcome(text), "application/json; charset=utf-8");
    else
        res.setContent(text, "text/plain; charset=utf-8");
    // The request's body (if any) was not read: don't try to read another request behind it.
    res.close = true;
}

HttpRequest toRequest(const WireRequest& r, const std::string& body) {
    HttpRequest out;
    out.method = r.method;
    out.path = r.path;
    for (const auto& [k, v] : r.params) out.params.emplace(k, v);
    for (const auto& [k, v] : r.headers) out.headers.emplace(lower(k), v);
    out.body = body;
    return out;
}

void fromResponse(const HttpResponse& h, WireResponse& res) {
    res.status = h.status;
    std::string type = h.contentType;
    for (const auto& [k, v] : h.headers) {
        if (iequals(k, "content-type")) {
            if (type.empty()) type = v;
            continue;
        }
        if (iequals(k, "content-length") || iequals(k, "transfer-encoding") || iequals(k, "connection")) continue;
        res.headers.emplace_back(k, v);
    }
    res.setContent(h.body, type.empty() ? std::string("application/octet-stream") : type);
    res.headLength = h.headLength;
}

bool serveWith(const HttpHandler& handler, const WireRequest& req, const std::string& body, WireResponse& res) {
    if (!handler) return false;
    HttpResponse out;
    bool served = false;
    try {
        served = handler(toRequest(req, body), out);
    } catch (...) {
        refuse(res, 500, "Internal Server Error", false);
        return true;
    }
    if (!served) return false;
    fromResponse(out, res);
    return true;
}

// ---- screening: what every request must pass before anything is served ---------------------

bool Core::screen(const WireRequest& req, WireResponse& res, bool pluginSide) {
    const std::string& expectedHost = pluginSide ? pluginHost : host;
    const std::string& expectedOrigin = pluginSide ? pluginOrigin : origin;
    if (refuseMisdirected(req, expectedHost, res)) return true;
    if (req.method == "OPTIONS" || req.method == "TRACE" || req.method == "CONNECT") {
        refuse(res, 405, "Method Not Allowed", false);
        res.setHeader("Allow", "GET, HEAD, POST");
        return true;
    }
    if (size_t n = req.headerCount("Origin"); n > 1 || (n == 1 && req.header("Origin") != expectedOrigin)) {
        refuse(res, 403, "Forbidden", false);
        return true;
    }
    if (pluginSide) return false;

    // Bridge calls carry their secret in a header; check it before the body is read.
    std::string_view path = req.path;
    if (startsWith(path, "/__tarvok/call/") || startsWith(path, "/__tarvok/callname/") ||
        startsWith(path, "/__tarvok/result/")) {
        if (req.method != "POST") {
            refuse(res, 405, "只接受 POST 调用", true);
            res.setHeader("Allow", "POST");
            return true;
        }
        std::string secret = req.header(kSecretHeader);
        if (secret.empty()) {
            refuse(res, 401, "缺少页面会话密钥", true);
            return true;
        }
        if (!sessionBySecret(secret)) {
            refuse(res, 403, "页面会话密钥无效", true);
            return true;
        }
    }
    return false;
}

void Core::secureHeaders(WireResponse& res, bool pluginSide) {
    // A plug-in file may be kept by the browser when its reply says it must be checked again
    // before each use (Last-Modified and If-Modified-Since then answer 304); nothing else is kept.
    bool revalidate = false;
    for (const auto& [k, v] : res.headers)
        if (pluginSide && iequals(k, "cache-control") && v == "no-cache") revalidate = true;
    for (auto it = res.headers.begin(); it != res.headers.end();) {
        const std::string& k = it->first;
        bool drop = istartsWith(k, "access-control-") || iequals(k, "set-cookie") || iequals(k, "set-cookie2") ||
                    iequals(k, "x-content-type-options") || iequals(k, "cache-control") || iequals(k, "pragma") ||
                    iequals(k, "referrer-policy") || iequals(k, "cross-origin-resource-policy") ||
                    iequals(k, "exception_what") ||
                    (!pluginSide && (iequals(k, "content-security-policy") || iequals(k, "x-frame-options") ||
                                     iequals(k, "cross-origin-opener-policy")));
        it = drop ? res.headers.erase(it) : std::next(it);
    }
    // Added beside what is left: a plug-in page may bring its own policy (both apply).
    res.headers.emplace_back("Content-Security-Policy", pluginSide ? pluginCsp : csp);
    res.headers.emplace_back("X-Content-Type-Options", "nosniff");
    res.headers.emplace_back("Cache-Control", revalidate ? "no-cache" : "no-store");
    res.headers.emplace_back("Referrer-Policy", "no-referrer");
    if (!pluginSide) {
        res.headers.emplace_back("X-Frame-Options", "DENY");
        res.headers.emplace_back("Cross-Origin-Opener-Policy", "same-origin");
        res.headers.emplace_back("Cross-Origin-Resource-Policy", "same-origin");
    }
}

std::shared_ptr<Session> Core::sessionBySecret(std::string_view secret) {
    std::lock_guard lock(mu);
    std::shared_ptr<Session> found;
    for (const auto& [id, s] : sessions) {
        if (constantTimeEqual(secret, s->secret) && !found) found = s;  // no early exit
    }
    return found;
}

// ---- routes --------------------------------------------------------------------------------

bool isCallPath(std::string_view path) {
    return startsWith(path, "/__tarvok/call/") || startsWith(path, "/__tarvok/callname/") ||
           startsWith(path, "/__tarvok/result/");
}

// The largest body a call of the method at `path` can need: its arguments' own limits (JSON may
// escape a text to about twice its size) and room for the lists of texts that have none, never
// more than the call limit.
size_t Core::callBodyLimitOf(std::string_view path) {
    std::optional<std::string> name;
    if (startsWith(path, "/__tarvok/call/")) {
        if (auto id = parseU32(path.substr(std::string_view("/__tarvok/call/").size()))) name = cfg.methods->listedName(*id);
    } else if (startsWith(path, "/__tarvok/callname/")) {
        name = cfg.methods->listedNameOf(path.substr(std::string_view("/__tarvok/callname/").size()));
    } else {
        return cfg.openBodyLimit;  // a result is fetched with an empty body
    }
    if (!name) return cfg.openBodyLimit;  // answered "unknown method" whatever it carries
    size_t need = size_t(1) << 20;
    for (const ParamSpec& p : cfg.methods->paramsOf(*name))
        need += p.maxText ? 2 * std::min<size_t>(p.maxText, cfg.callBodyLimit) : size_t(64) << 20;
    return std::min(need, cfg.callBodyLimit);
}

// Holds bytes of the shared body budget while a body is read and used.
class BodyBudget {
public:
    explicit BodyBudget(Core& core) : core_(core) {}
    ~BodyBudget() { release(); }
    bool take(size_t n) {
        std::lock_guard lock(core_.budgetMu);
        if (core_.bodiesHeld + n > core_.cfg.bodyBudget) return false;
        core_.bodiesHeld += n;
        held_ += n;
        return true;
    }
    void release() {
        std::lock_guard lock(core_.budgetMu);
        core_.bodiesHeld -= held_;
        held_ = 0;
    }

private:
    Core& core_;
    size_t held_ = 0;
};

// Requests that may carry a body: the body is read here, never beyond its limit. A call with
// a valid session secret may send as large a body as its method needs; anything else (the token
// exchange, page files, the plug-in origin) only a small one. A declared length beyond the limit
// is refused before a byte is read, a chunked body as soon as it passes the limit, and the bodies
// of all connections together never hold more than the body budget. A refused body is not read
// on: the answer closes the connection.
void Core::receive(const WireRequest& req, WireResponse& res, BodyReader& reader, bool pluginSide) {
    bool json = !pluginSide && startsWith(req.path, kBridge);
    size_t limit = pluginSide ? cfg.pluginBodyLimit : cfg.openBodyLimit;
    if (!pluginSide && isCallPath(req.path) && sessionBySecret(req.header(kSecretHeader)))
        limit = callBodyLimitOf(req.path);

    std::string body;
    BodyBudget budget(*this);
    bool busy = false;
    using Framing = BodyReader::Framing;
    using Outcome = BodyReader::Outcome;
    if (reader.framing() != Framing::None) {
        if (reader.framing() == Framing::Length) {
            if (reader.declaredLength() > limit) return refuse(res, 413, json ? "请求内容过大" : "Payload Too Large", json);
            if (!budget.take(static_cast<size_t>(reader.declaredLength())))
                return refuse(res, 503, json ? "服务器正忙，请稍后重试" : "Service Unavailable", json);
            body.reserve(static_cast<size_t>(reader.declaredLength()));
        }
        bool chunked = reader.framing() == Framing::Chunked;
        auto outcome = reader.read(limit, [&](const char* data, size_t n) {
            if (chunked && !budget.take(n)) {
                busy = true;
                return false;
            }
            body.append(data, n);
            return true;
        });
        if (busy) return refuse(res, 503, json ? "服务器正忙，请稍后重试" : "Service Unavailable", json);
        if (outcome == Outcome::TooLarge) return refuse(res, 413, json ? "请求内容过大" : "Payload Too Large", json);
        if (outcome != Outcome::Done) return refuse(res, 400, json ? "请求内容不完整" : "Bad Request", json);
    }
    if (pluginSide)
        routePlugin(req, body, res);
    else
        route(req, body, res);
}

void Core::route(const WireRequest& req, std::string& body, WireResponse& res) {
    std::string_view path = req.path;
    if (!startsWith(path, kBridge)) {
        if (!serveWith(cfg.pageHandler, req, body, res)) refuse(res, 404, "Not Found", false);
        return;
    }
    if (path == "/__tarvok/runtime.js") return serveScript(req, res, pageRuntimeScript());
    if (path == "/__tarvok/events") return serveEvents(req, res);
    if (path == "/__tarvok/session") return exchangeToken(req, body, res);

    bool byId = startsWith(path, "/__tarvok/call/"), byName = startsWith(path, "/__tarvok/callname/");
    bool result = startsWith(path, "/__tarvok/result/");
    if (!byId && !byName && !result) return refuse(res, 404, "Not Found", true);
    // The screen has checked method and secret of the remaining routes.
    auto s = sessionBySecret(req.header(kSecretHeader));
    if (!s) return refuse(res, 403, "页面会话密钥无效", true);
    if (byId) {
        std::string_view idText = path.substr(std::string_view("/__tarvok/call/").size());
        auto id = parseU32(idText);
        const MethodHandler* h = id ? cfg.methods->byId(*id) : nullptr;
        // A listed method that nothing binds yet says which one it is.
        auto listed = id ? cfg.methods->listedName(*id) : std::nullopt;
        return serveCall(body, res, s, h, listed ? unavailableText(*listed) : "未知的方法标识：" + std::string(idText));
    }
    if (byName) {
        std::string name(path.substr(std::string_view("/__tarvok/callname/").size()));
        auto listed = cfg.methods->listedNameOf(name);
        return serveCall(body, res, s, cfg.methods->byQualifiedName(name), listed ? unavailableText(*listed) : "未知的方法：" + name);
    }
    serveResult(req, res, s, path.substr(std::string_view("/__tarvok/result/").size()));
}

void Core::routePlugin(const WireRequest& req, const std::string& body, WireResponse& res) {
    if (req.path == kKeyGuardPath) return serveScript(req, res, pageKeysScript());
    if (!serveWith(cfg.pluginHandler, req, body, res)) return refuse(res, 404, "Not Found", false);
    if (req.method == "GET" && res.status == 200 && istartsWith(res.contentType, "text/html") && showsAsPage(req, res))
        res.body = withKeyGuard(std::move(res.body));
}

void Core::serveScript(const WireRequest& req, WireResponse& res, std::string_view js) {
    if (req.method != "GET" && req.method != "HEAD") {
        refuse(res, 405, "Method Not Allowed", false);
        res.setHeader("Allow", "GET, HEAD");
        return;
    }
    res.status = 200;
    res.setContent(std::string(js), "text/javascript; charset=utf-8");  // a HEAD answer goes without it
}

void Core::exchangeToken(const WireRequest& req, const std::string& text, WireResponse& res) {
    if (req.method != "POST") {
        refuse(res, 405, "只接受 POST", true);
        res.setHeader("Allow", "POST");
        return;
    }
    Json body = Json::parse(text, nullptr, false);
    std::string token, nonce;
    if (body.is_object()) {
        if (auto it = body.find("token"); it != body.end() && it->is_string()) token = it->get<std::string>();
        if (auto it = body.find("nonce"); it != body.end() && it->is_string()) nonce = it->get<std::string>();
    }
    if (token.empty()) return refuse(res, 401, "缺少启动令牌", true);
    if (nonce.size() > 128) return refuse(res, 400, "会话请求无效", true);

    std::string secret;
    {
        std::lock_guard lock(mu);
        std::shared_ptr<Session> found;
        for (const auto& [id, s] : sessions) {
            if (constantTimeEqual(token, s->token) && !found) found = s;
        }
        if (!found) return refuse(res, 403, "启动令牌无效", true);
        if (found->tokenSpent) {
            // Only the page that spent it (it knows the nonce) may ask again.
            if (nonce.empty() || !constantTimeEqual(nonce, found->tokenNonce))
                return refuse(res, 403, "启动令牌已用过", true);
        } else {
            found->tokenSpent = true;
            found->tokenNonce = nonce;
        }
        secret = found->secret;
    }
    sendJson(res, 200, dumpJson(Json{{"ok", true}, {"secret", secret}}));
}

void complete(const std::shared_ptr<CallState>& cs, std::string outcome) {
    std::shared_ptr<Session> target;
    uint64_t id = 0;
    {
        std::lock_guard lock(cs->mu);
        cs->outcome = std::move(outcome);
        cs->done = true;
        target = cs->deferredTo.lock();
        id = cs->callId;
    }
    cs->cv.notify_all();
    if (target && id) target->stream.push(eventDataLine("__tarvok:result", "{\"call\":" + std::to_string(id) + "}"));
}

void Core::serveCall(std::string& body, WireResponse& res, const std::shared_ptr<Session>& s,
                     const MethodHandler* handler, const std::string& unknownText) {
    if (!handler) return sendJson(res, 200, failOutcome(unknownText));
    Json args = body.empty() ? Json::array() : Json::parse(body, nullptr, false);
    std::string().swap(body);  // the arguments hold what the call needs
    if (args.is_discarded()) return sendJson(res, 400, failOutcome("调用参数不是有效的 JSON"));
    if (!args.is_array()) return sendJson(res, 400, failOutcome("调用参数必须是 JSON 数组"));

    auto cs = std::make_shared<CallState>();
    {
        std::lock_guard w(waitingMu);
        if (callsEnded) return sendJson(res, 503, failOutcome("程序正在退出"));
        waitingCalls.insert(cs);
    }
    calls->post([cs, fn = *handler, args = std::move(args), window = s->windowId]() mutable {
        CallingWindowScope caller(window);
        std::string outcome;
        try {
            Result<Json> r = fn(args);
            if (r)
                outcome = okOutcome(*r);
            else if (r.error().message().empty())
                outcome = okOutcome(nullptr);  // an empty error is no failure
            else
                outcome = failOutcome(r.error().message());
        } catch (const std::exception& e) {
            outcome = failOutcome(std::string("调用出错：") + e.what());
        } catch (...) {
            outcome = failOutcome("调用出错");
        }
        complete(cs, std::move(outcome));
    });

    std::unique_lock lock(cs->mu);
    cs->cv.wait_for(lock, inlineWait, [&] { return cs->done || cs->serverEnding; });
    {
        std::lock_guard w(waitingMu);
        waitingCalls.erase(cs);
    }
    if (!cs->done && cs->serverEnding) {
        lock.unlock();
        return sendJson(res, 503, failOutcome("程序正在退出"));
    }
    if (!cs->done) {
        // Still running: free this connection, announce the result on the event stream later.
        uint64_t id;
        {
            std::lock_guard rl(s->resultsMu);
            id = ++s->nextCallId;
            s->pending[id] = cs;
        }
        cs->deferredTo = s;
        cs->callId = id;
        lock.unlock();
        return sendJson(res, 202, "{\"pending\":" + std::to_string(id) + "}");
    }
    std::string outcome = std::move(cs->outcome);
    lock.unlock();
    sendJson(res, 200, outcome);
}

void Core::serveResult(const WireRequest& req, WireResponse& res, const std::shared_ptr<Session>& s,
                       std::string_view idText) {
    auto id = parseU64(idText);
    std::shared_ptr<CallState> cs;
    if (id) {
        std::lock_guard rl(s->resultsMu);
        if (auto it = s->pending.find(*id); it != s->pending.end()) cs = it->second;
    }
    if (!cs) return sendJson(res, 404, failOutcome("调用结果已不存在"));
    std::string outcome;
    {
        std::lock_guard lock(cs->mu);
        if (!cs->done) return sendJson(res, 202, "{\"pending\":" + std::to_string(*id) + "}");
        outcome = cs->outcome;
    }
    {
        std::lock_guard rl(s->resultsMu);
        s->pending.erase(*id);
    }
    sendJson(res, 200, outcome);
}

struct StreamCtx {
    std::shared_ptr<Session> session;
    uint64_t reader = 0;
    bool greeted = false;
    Clock::time_point lastWrite = Clock::now();
};

void Core::serveEvents(const WireRequest& req, WireResponse& res) {
    if (req.method != "GET") {
        refuse(res, 405, "Method Not Allowed", false);
        res.setHeader("Allow", "GET");
        return;
    }
    std::string secret = req.param("s");
    if (secret.empty()) return refuse(res, 401, "缺少页面会话密钥", true);
    auto s = sessionBySecret(secret);
    if (!s) return refuse(res, 403, "页面会话密钥无效", true);

    std::optional<uint64_t> last;
    if (req.hasHeader("Last-Event-ID"))
        last = parseU64(req.header("Last-Event-ID"));
    else if (req.hasParam("last"))
        last = parseU64(req.param("last"));

    auto ctx = std::make_shared<StreamCtx>();
    ctx->session = s;
    bool fireConnected = false;
    {
        std::lock_guard lock(mu);
        if (s->closed) return refuse(res, 403, "页面会话已结束", true);
        if (s->streams >= kMaxStreamsPerSession) return refuse(res, 429, "事件流过多", true);
        ++s->streams;
        bool first = !s->everConnected;
        s->everConnected = true;
        s->disconnectAt.reset();
        fireConnected = !s->connected;
        s->connected = true;
        uint64_t newest = s->stream.lastId();
        // A reader that says where it was gets what it missed; the first reader of a session gets
        // what was sent before the page was there (surface commands, early events); a new reader
        // of a session that already had one (a reloaded page without its place) starts from now.
        ctx->reader = s->stream.openReader(last ? std::min(*last, newest) : (first ? 0 : newest));
    }

    res.status = 200;
    res.setHeader("X-Accel-Buffering", "no");
    res.contentType = "text/event-stream; charset=utf-8";
    res.stream = [this, ctx](StreamSink& sink) {
            std::string out;
            if (!ctx->greeted) {
                ctx->greeted = true;
                out = "retry: 1000\n: connected\n\n";
            }
            auto got = ctx->session->stream.next(ctx->reader, out, out.empty() ? kStreamPoll : std::chrono::milliseconds(0));
            if (!out.empty()) {
                if (!sink.write(out.data(), out.size())) return false;
                ctx->lastWrite = Clock::now();
            }
            if (got == EventStreamBuffer::Wait::Closed || isStopping()) {
                sink.done();
                return true;
            }
            if (got == EventStreamBuffer::Wait::Timeout) {
                if (!sink.clientAlive()) return false;  // the page went away
                if (Clock::now() - ctx->lastWrite >= kHeartbeat) {
                    static const std::string beat = ":\n\n";
                    if (!sink.write(beat.data(), beat.size())) return false;
                    ctx->lastWrite = Clock::now();
                }
            }
            return true;
        };
    res.streamEnded = [this, ctx] {
        ctx->session->stream.closeReader(ctx->reader);
        streamEnded(ctx->session);
    };

    if (fireConnected) notify(s, s->events.onConnected);
}

void Core::notify(const std::shared_ptr<Session>& s, const std::function<void()>& callback) {
    if (!callback) return;
    {
        std::lock_guard lock(s->notifyMu);
        s->notices.push_back(callback);
        if (s->notifying) return;
        s->notifying = true;
    }
    calls->post([s] {  // may outlive the server: touches the session only
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(s->notifyMu);
                if (s->notices.empty()) {
                    s->notifying = false;
                    return;
                }
                next = std::move(s->notices.front());
                s->notices.pop_front();
            }
            if (s->closed) continue;  // the shell ended the session itself: nothing more to tell it
            try {
                next();
            } catch (...) {
            }
        }
    });
}

void Core::streamEnded(const std::shared_ptr<Session>& s) {
    {
        std::lock_guard lock(mu);
        if (--s->streams > 0 || s->closed || !s->connected) return;
        // Wait a little: a reloading page comes back at once, a closed one doesn't.
        s->disconnectAt = Clock::now() + grace;
    }
    houseCv.notify_all();
}

void Core::housekeep() {
    std::unique_lock lock(mu);
    while (!stopping) {
        auto now = Clock::now();
        std::optional<Clock::time_point> due;
        std::vector<std::shared_ptr<Session>> gone;
        for (auto& [id, s] : sessions) {
            if (!s->disconnectAt) continue;
            if (*s->disconnectAt <= now) {
                s->disconnectAt.reset();
                if (s->streams == 0 && s->connected) {
                    s->connected = false;
                    gone.push_back(s);
                }
            } else if (!due || *s->disconnectAt < *due) {
                due = *s->disconnectAt;
            }
        }
        if (!gone.empty()) {
            lock.unlock();
            for (auto& s : gone) notify(s, s->events.onDisconnected);
            lock.lock();
            continue;
        }
        if (due)
            houseCv.wait_until(lock, *due);
        else
            houseCv.wait(lock);
    }
}

// Every request of either origin: screened first, then served; the security headers go on
// every answer.
void Core::dispatch(const WireRequest& req, BodyReader& body, WireResponse& res, bool pluginSide) {
    if (!screen(req, res, pluginSide)) {
        if (req.method == "GET" || req.method == "HEAD") {
            // GET and HEAD carry no body (one that came anyway ends the connection unread).
            std::string none;
            pluginSide ? routePlugin(req, none, res) : route(req, none, res);
        } else if (req.method == "POST" || req.method == "PUT" || req.method == "DELETE" || req.method == "PATCH") {
            receive(req, res, body, pluginSide);
        } else {
            refuse(res, 405, "Method Not Allowed", false);
            res.setHeader("Allow", "GET, HEAD, POST");
        }
    }
    secureHeaders(res, pluginSide);
}

void Core::shutdown() {
    std::vector<std::shared_ptr<Session>> all;
    {
        std::lock_guard lock(mu);
        stopping = true;
        for (auto& [id, s] : sessions) {
            s->closed = true;
            all.push_back(s);
        }
        sessions.clear();
    }
    houseCv.notify_all();
    if (housekeeper.joinable()) housekeeper.join();
    for (auto& s : all) s->stream.close();
    std::set<std::shared_ptr<CallState>> waiting;
    {
        std::lock_guard w(waitingMu);
        callsEnded = true;
        waiting.swap(waitingCalls);
    }
    for (const auto& cs : waiting) {
        {
            std::lock_guard lock(cs->mu);
            cs->serverEnding = true;
        }
        cs->cv.notify_all();
    }
}

// ---- the server object ---------------------------------------------------------------------

class PageServerImpl final : public PageServer {
public:
    explicit PageServerImpl(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    void run() {
        core_->housekeeper = std::thread([c = core_.get()] { c->housekeep(); });
    }

    ~PageServerImpl() override {
        core_->shutdown();
        // Each stop waits a few seconds at most for the requests being served; a worker still
        // busy after that finishes on its own, holding the state it uses.
        core_->main->stop();
        core_->plugin->stop();
    }

    std::string origin() const override { return core_->origin; }
    std::string pluginOrigin() const override { return core_->pluginOrigin; }
    int port() const override { return core_->port; }
    int pluginPort() const override { return core_->pluginPort; }

    std::string openSession(uint64_t windowId, const std::string& pagePath, PageSessionEvents events) override {
        auto token = randomHex128();
        auto secret = randomHex128();
        if (!token || !secret) return {};
        auto s = std::make_shared<Session>();
        s->windowId = windowId;
        s->token = std::move(*token);
        s->secret = std::move(*secret);
        s->events = std::move(events);
        std::string url = withQueryParam(core_->origin, pagePath, "t", s->token);
        std::shared_ptr<Session> old;
        {
            std::lock_guard lock(core_->mu);
            if (core_->stopping) return {};
            auto& slot = core_->sessions[windowId];
            old = std::move(slot);
            slot = std::move(s);
            if (old) old->closed = true;
        }
        if (old) endSession(*old);
        return url;
    }

    void closeSession(uint64_t windowId) override {
        std::shared_ptr<Session> s;
        {
            std::lock_guard lock(core_->mu);
            auto it = core_->sessions.find(windowId);
            if (it == core_->sessions.end()) return;
            s = std::move(it->second);
            core_->sessions.erase(it);
            s->closed = true;
            s->disconnectAt.reset();
        }
        endSession(*s);
    }

    bool emit(const std::string& name, const nlohmann::json& data) override {
        std::string line = eventDataLine(name, data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        for (auto& s : snapshot()) s->stream.push(line);
        return true;
    }

    void sendSurfaceCommand(uint64_t windowId, const Json& command) override {
        std::shared_ptr<Session> s;
        {
            std::lock_guard lock(core_->mu);
            auto it = core_->sessions.find(windowId);
            if (it == core_->sessions.end()) return;
            s = it->second;
        }
        s->stream.push(eventDataLine("__tarvok:surface", dumpJson(command)));
    }

private:
    std::vector<std::shared_ptr<Session>> snapshot() {
        std::vector<std::shared_ptr<Session>> out;
        std::lock_guard lock(core_->mu);
        out.reserve(core_->sessions.size());
        for (auto& [id, s] : core_->sessions) out.push_back(s);
        return out;
    }
    static void endSession(Session& s) {
        s.stream.close();
        std::lock_guard rl(s.resultsMu);
        s.pending.clear();
    }

    std::shared_ptr<Core> core_;
};

std::string defaultCsp(const std::string& pluginOrigin) {
    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
           "img-src 'self' data: blob: http://127.0.0.1:*; font-src 'self' data:; "
           "media-src 'self' data: blob: http://127.0.0.1:*; connect-src 'self'; worker-src 'self' blob:; "
           "frame-src " + pluginOrigin + "; object-src 'none'; base-uri 'none'; form-action 'self'; "
           "frame-ancestors 'none'";
}

}  // namespace

Result<std::unique_ptr<PageServer>> PageServer::start(PageServerConfig config) {
    if (!config.methods) return fail("页面服务器缺少方法表");
    if (!randomHex128()) return fail(lastError("BCryptGenRandom"));
    auto core = std::make_shared<Core>(std::move(config));
    if (core->cfg.inlineCallWaitMs >= 0) core->inlineWait = std::chrono::milliseconds(core->cfg.inlineCallWaitMs);
    if (core->cfg.disconnectGraceMs >= 0) core->grace = std::chrono::milliseconds(core->cfg.disconnectGraceMs);
    core->calls = std::make_unique<TaskPool>(std::chrono::seconds(30), std::max<size_t>(core->cfg.callThreads, 1),
                                             core->cfg.warmThreads);

    for (bool pluginSide : {false, true}) {
        ConnectionLimits limits;
        limits.firstRequestWait = std::chrono::milliseconds(std::max(100, core->cfg.requestHeaderMs));
        limits.headerTime = std::chrono::milliseconds(std::max(100, core->cfg.requestHeaderMs));
        // Each open event stream holds a worker for as long as its window lives; connections that
        // are waiting for a request hold none.
        limits.workers = pluginSide ? std::max<size_t>(16, core->cfg.threads / 4) : std::max<size_t>(16, core->cfg.threads);
        limits.warmWorkers = core->cfg.warmThreads;
        Core* c = core.get();
        auto listener = HttpListener::start(
            [c, pluginSide](const WireRequest& req, BodyReader& body, WireResponse& res) { c->dispatch(req, body, res, pluginSide); },
            limits, core, pluginSide ? core->cfg.preferredPluginPort : core->cfg.preferredPort);
        if (!listener) {
            if (core->main) core->main->stop();
            return fail(Error::wrap(pluginSide ? "插件页面服务器无法监听 127.0.0.1" : "页面服务器无法监听 127.0.0.1", listener.error()));
        }
        (pluginSide ? core->plugin : core->main) = std::move(*listener);
    }
    core->port = core->main->port();
    core->pluginPort = core->plugin->port();
    core->host = "127.0.0.1:" + std::to_string(core->port);
    core->pluginHost = "127.0.0.1:" + std::to_string(core->pluginPort);
    core->origin = "http://" + core->host;
    core->pluginOrigin = "http://" + core->pluginHost;
    core->csp = core->cfg.contentSecurityPolicy.empty() ? defaultCsp(core->pluginOrigin) : core->cfg.contentSecurityPolicy;
    // Plug-in pages bring their own content (PDF viewers and all); ours only says who may frame them.
    core->pluginCsp = "frame-ancestors 'self' " + core->origin;

    auto server = std::make_unique<PageServerImpl>(std::move(core));
    server->run();
    return std::unique_ptr<PageServer>(std::move(server));
}

}  // namespace tarvok::webshell
