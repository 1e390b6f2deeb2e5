// The loopback page server: serves the page files, the page runtime and the
// bridge (page calls and one event stream per window) on 127.0.0.1 with a port
// chosen by the system. A second loopback origin carries only the plug-in
// routes, so a plug-in page can never script the main page.
//
// Security, since the private channel of an embedded web view becomes a
// network port here: bound to 127.0.0.1 only; each window's launch address
// carries a single-use token that the page's first request exchanges for that
// window's session secret (128 bits from BCryptGenRandom), which the page
// runtime sends on every call; the Host header must be exactly
// "127.0.0.1:PORT" (else 421) and an Origin header, when present, must be the
// server's own origin (else 403); no CORS headers, no OPTIONS, no cookies.
// Secrets and tokens are never logged.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/event_emitter.h"
#include "webshell/http_types.h"
#include "webshell/method_table.h"

namespace tarvok::webshell {

// Both run on a task of the server's own (never on a server thread, so they may do anything,
// ending the server included), one at a time and in order. After an onDisconnected, a page
// that comes back is reported with onConnected again. Nothing is reported once the session was
// closed with closeSession.
struct PageSessionEvents {
    std::function<void()> onConnected;     // the page's event stream opened for the first time
    std::function<void()> onDisconnected;  // the page's event stream closed (the browser window went away)
};

struct PageServerConfig {
    MethodTable* methods = nullptr;  // page calls; must outlive the server
    HttpHandler pageHandler;         // everything the server doesn't own itself (page files behind the plug-in routes)
    HttpHandler pluginHandler;       // the plug-in origin's routes; may be empty
    size_t threads = 256;            // requests served at once (each open event stream holds one); more wait their turn
    size_t callThreads = 128;        // page calls running at once; more wait their turn (their requests answer "pending")
    size_t warmThreads = 4;          // of each of the two: threads kept ready, so no call waits for a thread's start

    // Additive settings (the defaults are what the program uses; tests shorten them).
    int inlineCallWaitMs = 1000;     // a call still running after this answers "pending" and reports on the event stream
    int disconnectGraceMs = 3000;    // onDisconnected waits this long for the page to come back (a reload)
    std::string contentSecurityPolicy;  // empty: the built-in policy (self only)
    // Limits of every request: a body beyond its limit is refused with 413 and not read on; a
    // request whose line and headers take longer than requestHeaderMs ends its connection.
    size_t callBodyLimit = size_t(512) << 20;  // a call with a valid session secret (data URLs of large images);
                                               // each method's own arguments may set a lower limit
    size_t openBodyLimit = size_t(4) << 10;    // anything else on the main origin: the token exchange, page files
    size_t pluginBodyLimit = size_t(8) << 20;  // requests of the plug-in origin (a page writes texts of up to 1 MiB)
    size_t bodyBudget = size_t(512) << 20;     // bodies of all requests together; past it a request is refused with 503
    int requestHeaderMs = 5000;
    // The ports of an earlier run, tried first: the browser keeps the page's stored data per
    // address, so a page served on another port starts without it. 0: the system chooses.
    int preferredPort = 0;
    int preferredPluginPort = 0;
};

// The page side of all this is the page runtime (webshell/page_runtime.js), served at
// "/__tarvok/runtime.js"; page_server.cpp describes the wire protocol between the two.
class PageServer : public EventEmitter {
public:
    static Result<std::unique_ptr<PageServer>> start(PageServerConfig config);
    virtual ~PageServer() = default;

    virtual std::string origin() const = 0;        // "http://127.0.0.1:PORT"
    virtual std::string pluginOrigin() const = 0;  // the second origin
    virtual int port() const = 0;
    virtual int pluginPort() const = 0;

    // Opens the page session of one window and returns its launch address: the origin,
    // `pagePath` (e.g. "/" or "/?win=op") and the single-use token.
    virtual std::string openSession(uint64_t windowId, const std::string& pagePath, PageSessionEvents events) = 0;
    // Ends a window's session: its secret stops working and its event stream closes.
    virtual void closeSession(uint64_t windowId) = 0;

    // The event stream: sends an event to the page of every open window (fire and forget; an
    // event is never dropped here, a window that is not connected gets it on reconnecting).
    bool emit(const std::string& name, const nlohmann::json& data) override = 0;
    // Sends a page-surface command ({"op": "close"} / {"op": "resize", ...}) to one window's page.
    virtual void sendSurfaceCommand(uint64_t windowId, const Json& command) = 0;
};

}  // namespace tarvok::webshell
